#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "FileCheck.h"
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QFileDialog;

// The modal input dialog, typed input, the file-open dialog and the
// file routines of the console.
namespace console {

// Geometry of one question, in the dialog's client coordinates; W is the
// outer width, the client area is (W - 8) x 167.
struct DialogLayout {
    int W = 344;
    int labelLeft = 0, labelWidth = 0;
    int editLeft = 0, editWidth = 0;
    int okLeft = 0, escLeft = 0;
};

// The layout rules of a question: promptWidth in the label's font,
// valueChars the offered value's length (15 pixels each), previousEditWidth
// the edit field's width left by the previous question (121 before the first).
DialogLayout ComputeDialogLayout(int promptWidth, int valueChars, int previousEditWidth);

class TEingabeDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEingabeDialog(QWidget* parent);
    ~TEingabeDialog() override;

    QLabel* Label1;
    QLineEdit* Edit;
    QPushButton* OKBtn;
    QPushButton* EscBtn;

    // The edit field's width carried from one question to the next.
    int EditWidth = 121;

    void Naechster();
    [[noreturn]] void EscBtnClick();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
};

extern TEingabeDialog* EingabeDialog;

// Shows the dialog with prompt and value offered; value receives the edit
// field's text. Does not return when the user chooses "Abbruch" or Esc.
void InputText(const QString& prompt, QString& value);
// Offers ch; afterwards ch is the last character entered (unchanged when
// the entry is empty).
void InputChar(const QString& prompt, QChar& ch);
// Asked again (with the character 7 written at the text cursor) until text
// is a valid number; text keeps exactly what was typed.
void InputInteger(const QString& prompt, QString& text, std::int32_t& value);
// As InputInteger; commas are read as points, text keeps the commas.
void InputReal(const QString& prompt, QString& text, long double& value);

// True when name is not empty and names a regular file that can be opened
// for reading; lives below the console, for eclipse-measure too.
using base::FileReadable;

// Draws a Windows-1252 text file as a title page (heading 16 pt bold centred,
// subtitle and version line 12 pt centred, further lines left-aligned).
// A file that cannot be read is skipped without a word; when the exact name
// is missing, a name differing only in case is taken.
void ShowTitlePage(const QString& fileName, const QString& fontName, const QString& version,
                   int colour);

// The file-open dialog for the photograph. Any name is accepted; the caller
// tests it with FileReadable and asks again.
class TOpenDialog {
public:
    TOpenDialog(QWidget* owner, const QString& title, const QString& folder,
                const QString& filterText, const QStringList& patterns, const QString& fileName);
    ~TOpenDialog();
    // Runs modally; the chosen file's full path, or nothing when cancelled.
    std::optional<QString> Execute();
    // Where the dialog opens next and which name it offers.
    void SetStart(const QString& folder, const QString& fileName);
    QFileDialog* Dialog() const { return dialog.get(); }

private:
    std::unique_ptr<QFileDialog> dialog;
    QString startFolder, startName;
};

} // namespace console
