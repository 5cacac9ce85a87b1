// The main window and the step loop under the offscreen platform.
#include "FensterGraf.h"
#include "KernGraf.h"
#include "ProgramDriver.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QScreen>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using testsupport::RunUntil;

// Kept outside the fixture so that the plain function CountingStep can reach them; SetUp resets
// both before each test.
int ticks = 0;
// The number of the tick that throws. ticks counts up from 0, so -1 matches none.
int throwOnTick = -1;

// Counts before it throws, so the failing tick is included in ticks. The comparison is for
// equality: the error comes once and later ticks run normally.
void CountingStep()
{
    ++ticks;
    if (ticks == throwOnTick)
        throw std::runtime_error("Cannot write the snapshot \"/x/Ergebnis01.bmp\": Permission denied");
}

// Shows a real main window whose timer calls CountingStep through the global StepProc. Nothing
// happens until events are processed, so the tests run the loop with RunUntil or Pump, or deliver
// their events directly.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        kern::ResetState();
        console::ClearKeys();
        ticks = 0;
        throwOnTick = -1;
        window = new console::TGrundfenster();
        kern::S().StepProc = CountingStep;
        window->ShowFullScreen();
    }
    void TearDown() override
    {
        delete window;
        kern::ResetState();
    }
    console::TGrundfenster* window = nullptr;
};

TEST_F(Window, CoversTheScreenFramelessWithCrossHair)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The size can arrive some events after the window was shown, so the test waits for it before
    // it looks at the canvas.
    ASSERT_TRUE(RunUntil([&] { return window->isVisible() && window->size() == screen; }));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->cursor().shape(), Qt::CrossCursor);
    // MaxX and MaxY are the last valid pixel coordinates, one less than the size.
    EXPECT_EQ(kern::MaxX(), screen.width() - 1);
    EXPECT_EQ(kern::MaxY(), screen.height() - 1);
    EXPECT_EQ(kern::S().Canvas.size(), screen);
    EXPECT_TRUE(RunUntil([&] { return window->isActiveWindow(); }));
}

TEST_F(Window, TicksCallTheStepProcedure)
{
    EXPECT_TRUE(RunUntil([] { return ticks > 20; }));
}

TEST_F(Window, AWaitingProgramTicksSlowlyUntilAKeyComes)
{
    kern::S().StepProc = kern::IdleProc;
    // With IdleProc as the step nothing is being done, and after a while the window changes from
    // TickMs to the slower IdleTickMs.
    ASSERT_TRUE(RunUntil([&] { return window->Timer.interval() == console::TGrundfenster::IdleTickMs; }));
    testsupport::Press(Qt::Key_Left);
    // Checked without running the loop first: the key press itself has to bring the fast interval
    // back, or the answer to it would wait for a slow tick.
    EXPECT_EQ(window->Timer.interval(), console::TGrundfenster::TickMs);
    EXPECT_TRUE(window->Timer.isActive());
    // A waiting key keeps the ticks fast.
    testsupport::Pump(700);
    EXPECT_EQ(window->Timer.interval(), console::TGrundfenster::TickMs);
}

TEST_F(Window, AnErrorInAStepIsShownAndTheTicksGoOn)
{
    throwOnTick = 3;
    QString shown;
    int ticksWhileOpen = -1;
    QTimer closer;
    // The message box runs its own event loop inside the failing tick, so the test can get at it
    // just through a timer that fires there. The cast gives null as long as no box is open.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            ticksWhileOpen = ticks;
            box->accept();
        }
    });
    closer.start(20);
    ASSERT_TRUE(RunUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringLiteral("Cannot write the snapshot \"/x/Ergebnis01.bmp\": Permission denied"));
    // The box is modal and the tick that raised it has not ended: no step ran
    // meanwhile. Afterwards the ticks go on.
    EXPECT_EQ(ticksWhileOpen, 3);
    // Well past the failing third tick, so the timer was not stopped by the error.
    EXPECT_TRUE(RunUntil([] { return ticks > 10; }));
}

// The codes come out in the order of the presses. Six presses leave five codes, so one of them
// adds nothing. The last two are the characters themselves: 97 for a, and 3 for Ctrl+Shift+C,
// which is queued, while Ctrl+C without Shift ends the program.
TEST_F(Window, KeyEventsLandInTheQueue)
{
    kern::S().StepProc = kern::IdleProc; // nobody takes the codes out
    testsupport::Press(Qt::Key_Left);
    testsupport::Press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    testsupport::Press(Qt::Key_F1, Qt::ShiftModifier);
    testsupport::Press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    testsupport::Press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    testsupport::Press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(3)));
    EXPECT_EQ(console::NextKey(), 13);
    EXPECT_EQ(console::NextKey(), 23);
    EXPECT_EQ(console::NextKey(), 28);
    EXPECT_EQ(console::NextKey(), 97);
    EXPECT_EQ(console::NextKey(), 3);
    EXPECT_FALSE(console::KeyWaiting());
}

// The mouse reaches the queue only when a mode asks for it: a left click
// at its canvas pixel, the wheel in whole notches (two half notches make
// one), other buttons not at all.
TEST_F(Window, MouseEventsLandInTheirQueueOnlyWhenAsked)
{
    kern::S().StepProc = kern::IdleProc;
    // sendEvent delivers at once, so the queue can be read directly afterwards without running the
    // loop.
    const auto click = [&](Qt::MouseButton button, QPointF at) {
        QMouseEvent e(QEvent::MouseButtonPress, at, window->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(window, &e);
    };
    // Qt gives wheel turns in eighths of a degree: 120 is one notch of 15 degrees, and positive
    // values turn away from the user.
    const auto wheel = [&](int eighths) {
        QWheelEvent e(QPointF(10, 10), window->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, eighths),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window, &e);
    };
    console::PointerEvent e;
    click(Qt::LeftButton, QPointF(30, 40));
    wheel(120);
    // The click and the notch sent before the switch was on are dropped and do not turn up later.
    EXPECT_FALSE(console::NextPointer(e));

    console::SetPointerInput(true);
    click(Qt::LeftButton, QPointF(30.6, 40.2));
    click(Qt::RightButton, QPointF(5, 5));
    // Two halves add up to 120 and give one WheelUp. The -240 that follows gives two WheelDown
    // events, not one of double size.
    wheel(60);
    wheel(60);
    wheel(-240);
    const double r = window->devicePixelRatioF();
    ASSERT_TRUE(console::NextPointer(e));
    EXPECT_EQ(e.kind, console::PointerEvent::Click);
    // Scaled to canvas pixels first and cut off afterwards: at a ratio of 2, 30.6 becomes 61,
    // while cutting off first would give 60.
    EXPECT_EQ(e.x, int(30.6 * r));
    EXPECT_EQ(e.y, int(40.2 * r));
    ASSERT_TRUE(console::NextPointer(e));
    EXPECT_EQ(e.kind, console::PointerEvent::WheelUp);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(console::NextPointer(e));
        EXPECT_EQ(e.kind, console::PointerEvent::WheelDown);
    }
    EXPECT_FALSE(console::NextPointer(e));
    // The switch belongs to the console namespace and not to the window, so it is turned off here
    // for the tests that follow.
    console::SetPointerInput(false);
}

// Ctrl+C has to end the child process with 0 before Press returns; otherwise the exit(3) behind it
// fails the test.
TEST(WindowDeath, CtrlCEndsTheProgramWithExitCode0)
{
    EXPECT_EXIT(
        {
            kern::ResetState();
            auto* w = new console::TGrundfenster();
            w->ShowFullScreen();
            testsupport::Press(Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
