#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

// The main window, the key queue and the step loop.
namespace console {

// Up to 255 key codes wait here, oldest first. A code 0 is never queued.
constexpr int KeyQueueCapacity = 255;
// Appends a code; false (and nothing queued) when it is 0 or the queue is full.
bool PutKey(std::uint8_t code);
// Removes and returns the oldest code; 0 when none is waiting.
std::uint8_t NextKey();
bool KeyWaiting();
void ClearKeys();

// The mouse, off unless a mode asks for it (eclipse --assist): left clicks
// and wheel notches over the main window wait here, up to 64, oldest first,
// at canvas pixels. Off, the window ignores the mouse as it always did.
struct PointerEvent {
    enum Kind : std::uint8_t { Click, WheelUp, WheelDown };
    Kind kind = Click;
    int x = 0, y = 0;
};
void SetPointerInput(bool on);
// Appends an event; false (and nothing queued) when the mouse is off or the
// queue is full.
bool PutPointer(const PointerEvent& e);
// Removes the oldest event into `out`; false when none is waiting.
bool NextPointer(PointerEvent& out);

// Ends the process at once with exit code 0: the registered end hook runs
// (it flushes the results file), then _exit; nothing else is saved.
[[noreturn]] void EndProgramNow();
void SetEndHook(void (*hook)());

class TGrundfenster : public QWidget {
    Q_OBJECT
public:
    TGrundfenster();
    ~TGrundfenster() override;
    // Covers the screen, shows the window in the full-screen state and asks
    // for activation.
    void ShowFullScreen();
    // The next top-level tick hands the activation back to this window when
    // no modal window of the program is open any more. Modal dialogs call it
    // when they close; without a window manager nobody else would.
    void RequestActivation()
    {
        activationPending = true;
        WakeTimer();
    }

    // The step loop ticks every millisecond. After this many ticks without a
    // key it ticks every IdleTickMs instead, so that a program left waiting
    // costs next to no processor time; a key or an activation brings the
    // 1 ms ticks back at once.
    static constexpr int TickMs = 1;
    static constexpr int IdleTickMs = 20;
    static constexpr int TicksBeforeIdle = 500;
    void WakeTimer();

    QTimer Timer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnCreate();
    void OnTimer();

    int tickDepth = 0;
    int idleTicks = 0;
    int wheelEighths = 0; // the wheel's turn not yet a whole notch (120)
    bool activationPending = false;
};

extern TGrundfenster* Grundfenster;

// True while the main window is the active window and no modal window of
// the program is open.
bool MainWindowActive();

// A modal message box titled with the program's name, one OK button.
void ShowMessage(const QString& text);

} // namespace console
