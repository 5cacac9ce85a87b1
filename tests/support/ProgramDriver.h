#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <functional>

// Drives the program in process as a user would: starts it, answers its
// modal dialogs from a script through the real widgets, types keys at the
// main window, and runs the event loop until a condition holds.
namespace testsupport {

class DialogDriver : public QObject {
public:
    DialogDriver();
    // The next input-dialog question gets this text typed into its field.
    void Type(const QString& text) { answers.push_back({Kind::Text, text}); }
    // The next file-open dialog gets this name typed and accepted.
    void Choose(const QString& path) { answers.push_back({Kind::File, path}); }
    // The next file-open dialog is cancelled.
    void CancelFile() { answers.push_back({Kind::Cancel, QString()}); }
    bool Done() const { return answers.empty(); }

    QStringList prompts;  // every input-dialog prompt seen, in order
    QStringList offered;  // the value each one offered
    QStringList messages; // every message box's text (closed with OK)
    QStringList fileNamesOffered;
    // Called with every input dialog before it is answered.
    std::function<void(QWidget* dialog)> onQuestion;

private:
    enum class Kind { Text, File, Cancel };
    struct Answer {
        Kind kind;
        QString value;
    };
    void Poll();
    std::deque<Answer> answers;
    QWidget* fileDialogSeen = nullptr;
    QTimer timer;
};

// Runs the event loop until done() or the timeout; false on timeout.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the event loop for a while.
void Pump(int ms);

// A canvas of width x height without a window, the palette loaded, the
// measurement screen's font and background, fresh state, English texts: the
// state in which the fitting and the evaluation draw.
void ResetForMeasurement(int width, int height);

// Starts the program as main() does (without the message loop of its own).
void StartProgram();
// Removes the main window and resets every unit's state.
void StopProgram();

// Sends a key press to the main window through Qt's event delivery.
void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString());
// Types keys and waits until the step procedure has taken them all.
void PressAndSettle(int key, int times = 1, const QString& text = QString());

QByteArray ReadAll(const QString& path);

} // namespace testsupport
