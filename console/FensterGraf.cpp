/*
 * Runs the main window: a timer started in the constructor calls the kernel's StepProc on each
 * tick, and paintEvent copies the kernel's canvas to the screen. Areas reported through the
 * Changed callback become Qt repaints. Key and mouse handlers work the other way, putting codes
 * and events into two fixed ring buffers that NextKey and NextPointer empty. These buffers, the
 * mouse switch and the end hook are shared by the whole file without a lock, so they belong to the
 * GUI thread.
 */
#include "FensterGraf.h"

#include "KernGraf.h"
#include "KeyMap.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace console {

TGrundfenster* Grundfenster = nullptr;

namespace {

// Ring buffer: the idle tick and key handling never allocate.
struct Queue {
    std::uint8_t codes[KeyQueueCapacity] = {};
    // The index of the oldest code. With count it describes the whole queue, so full and empty
    // stay distinct even though both ends may fall on the same slot.
    int head = 0;
    int count = 0;
};
Queue keyQueue;
void (*endHook)() = nullptr;

bool pointerInput = false;
struct Pointers {
    static constexpr int Capacity = 64;
    PointerEvent events[Capacity];
    int head = 0;
    int count = 0;
};
Pointers pointerQueue;

} // namespace

// A full queue refuses the new code and keeps those already waiting, so typed order is preserved.
bool PutKey(std::uint8_t code)
{
    if (code == 0 || keyQueue.count >= KeyQueueCapacity)
        return false;
    // The free slot lies count places after head, wrapped round: head 250 with 10 waiting gives
    // 260 % 255 = 5.
    keyQueue.codes[(keyQueue.head + keyQueue.count) % KeyQueueCapacity] = code;
    ++keyQueue.count;
    return true;
}

std::uint8_t NextKey()
{
    if (keyQueue.count == 0)
        return 0;
    const std::uint8_t code = keyQueue.codes[keyQueue.head];
    keyQueue.head = (keyQueue.head + 1) % KeyQueueCapacity;
    --keyQueue.count;
    return code;
}

bool KeyWaiting() { return keyQueue.count > 0; }

void SetPointerInput(bool on)
{
    pointerInput = on;
    // Switching in either direction discards waiting events, so a new mode never receives clicks
    // made before it.
    pointerQueue = Pointers{};
}

bool PutPointer(const PointerEvent& e)
{
    if (!pointerInput || pointerQueue.count >= Pointers::Capacity)
        return false;
    pointerQueue.events[(pointerQueue.head + pointerQueue.count) % Pointers::Capacity] = e;
    ++pointerQueue.count;
    return true;
}

bool NextPointer(PointerEvent& out)
{
    if (pointerQueue.count == 0)
        return false;
    out = pointerQueue.events[pointerQueue.head];
    pointerQueue.head = (pointerQueue.head + 1) % Pointers::Capacity;
    --pointerQueue.count;
    return true;
}

void ClearKeys() { keyQueue = Queue{}; }

void SetEndHook(void (*hook)()) { endHook = hook; }

void EndProgramNow()
{
    if (endHook)
        endHook();
    // _exit runs no destructors and leaves stdio buffers unwritten, so they are flushed here,
    // after the hook has had its chance to add output.
    std::fflush(nullptr);
    ::_exit(0);
}

TGrundfenster::TGrundfenster()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The canvas covers every pixel; Qt need not clear behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    Grundfenster = this;
    // Comes before the timer starts, so the first tick finds the surface, font metrics and text
    // cursor set up.
    OnCreate();
    Timer.setTimerType(Qt::PreciseTimer);
    Timer.setInterval(TickMs);
    connect(&Timer, &QTimer::timeout, this, &TGrundfenster::OnTimer);
    Timer.start();
}

TGrundfenster::~TGrundfenster()
{
    // The callback captured this window and must not outlive it.
    kern::S().Changed = nullptr;
    if (Grundfenster == this)
        Grundfenster = nullptr;
}

void TGrundfenster::OnCreate()
{
    kern::State& s = kern::S();
    QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpr = screen->devicePixelRatio();
    // Logical size to physical pixels: 1280 x 720 at ratio 1.5 gives a 1920 x 1080 canvas.
    const QSize size = screen->geometry().size() * dpr;
    kern::SetSurface(size.width(), size.height());
    s.Changed = [this](int x, int y, int w, int h) {
        const qreal r = devicePixelRatioF();
        if (r == 1.0)
            update(x, y, w, h);
        else
            update(QRectF(x / r, y / r, w / r, h / r).toAlignedRect());
    };
    s.Font = font();
    const QFontMetrics fm(font());
    s.CharHeight = fm.height();
    s.CharWidth = fm.horizontalAdvance(QStringLiteral("T"));
    setWindowTitle(s.ProgramTitle);
    kern::MoveTextCursor(s.CharWidth, s.CharHeight);
}

void TGrundfenster::ShowFullScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // The full-screen state covers desktop panels (a maximised window would
    // be only the free area: 1366 x 738 under a 30-pixel panel); without a
    // window manager the explicit geometry does it.
    setGeometry(screen->geometry());
    showFullScreen();
    activateWindow();
}

void TGrundfenster::paintEvent(QPaintEvent* event)
{
    const QImage& canvas = kern::S().Canvas;
    QPainter p(this);
    const qreal r = devicePixelRatioF();
    const QRect rect = event->rect();
    if (r == 1.0) {
        p.drawImage(rect.topLeft(), canvas, rect);
    } else {
        const QRectF source(rect.x() * r, rect.y() * r, rect.width() * r, rect.height() * r);
        p.drawImage(QRectF(rect), canvas, source);
    }
}

void TGrundfenster::keyPressEvent(QKeyEvent* event)
{
    const KeyAction action = MapKey(event->key(), event->modifiers(), event->text());
    if (action.endProgram)
        EndProgramNow();
    for (std::uint8_t code : action.codes)
        PutKey(code);
    if (!action.codes.empty())
        WakeTimer();
}

void TGrundfenster::mousePressEvent(QMouseEvent* event)
{
    if (!pointerInput || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Window coordinates to the canvas's pixels (as paintEvent scales).
    const qreal r = devicePixelRatioF();
    const QPointF at = event->position() * r;
    PutPointer({PointerEvent::Click, int(std::floor(at.x())), int(std::floor(at.y()))});
    WakeTimer();
}

void TGrundfenster::wheelEvent(QWheelEvent* event)
{
    if (!pointerInput) {
        QWidget::wheelEvent(event);
        return;
    }
    // A notch is 120 eighths of a degree; finer wheels add up to one.
    wheelEighths += event->angleDelta().y();
    const qreal r = devicePixelRatioF();
    const QPointF at = event->position() * r;
    // The remainder is kept for the next event: three turns of 50 reach 150, which queues one
    // WheelUp and leaves 30.
    for (; wheelEighths >= 120; wheelEighths -= 120)
        PutPointer({PointerEvent::WheelUp, int(at.x()), int(at.y())});
    for (; wheelEighths <= -120; wheelEighths += 120)
        PutPointer({PointerEvent::WheelDown, int(at.x()), int(at.y())});
    event->accept();
    WakeTimer();
}

void TGrundfenster::WakeTimer()
{
    idleTicks = 0;
    // Setting the interval of a running timer restarts it, so this is done only when the rate
    // really changes.
    if (Timer.interval() != TickMs)
        Timer.setInterval(TickMs);
}

void TGrundfenster::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        WakeTimer();
}

void TGrundfenster::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const qreal r = devicePixelRatioF();
    kern::SetClientSize(int(width() * r), int(height() * r));
}

void TGrundfenster::closeEvent(QCloseEvent* event)
{
    event->accept();
    QCoreApplication::quit();
}

void TGrundfenster::OnTimer()
{
    // tickDepth is above 0 if an event loop inside StepProc lets the timer fire again; the request
    // then stays pending until an outermost tick.
    if (tickDepth == 0 && activationPending && !QApplication::activeModalWidget()) {
        activationPending = false;
        if (!isActiveWindow())
            activateWindow();
    }
    // Noted before the step, which may take the last key and leave the queue looking idle
    // afterwards.
    const bool keysBefore = KeyWaiting();
    ++tickDepth;
    try {
        kern::S().StepProc();
        // The equality slows the timer once, on the 500th keyless tick in a row, about half a
        // second at the fast rate.
        if (keysBefore || KeyWaiting())
            idleTicks = 0;
        else if (++idleTicks == TicksBeforeIdle)
            Timer.setInterval(IdleTickMs);
    } catch (const std::exception& e) {
        // Exceptions must not travel through Qt's event loop, so they end here as a message. The
        // timer keeps running, and a later tick calls StepProc again.
        ShowMessage(QString::fromStdString(e.what()));
    } catch (...) {
        ShowMessage(QStringLiteral("An unknown error ended this step."));
    }
    --tickDepth;
}

bool MainWindowActive()
{
    return Grundfenster && Grundfenster->isActiveWindow() && !QApplication::activeModalWidget();
}

void ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, kern::S().ProgramTitle, text, QMessageBox::Ok, Grundfenster);
    box.exec();
    if (Grundfenster)
        Grundfenster->RequestActivation();
}

} // namespace console
