// The circle fitting: the key table on the key queue, and whole runs of the
// program driven through its real dialogs and key events.
#include "Auswertung.h"
#include "Eingabe.h"
#include "Fehler.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "Messen.h"
#include "PhotoGen.h"
#include "ProgramDriver.h"
#include "Texte.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
using eclipse::Circle;

// The step procedure on its own, with a measurement set up by hand.
class Keys : public ::testing::Test {
protected:
    // Fills in by hand what the dialogs would otherwise supply, so that MeasureStep can run
    // without a picture or a window event. The tests calculate from these numbers: circle at (100,
    // 100) with radius 30, step width 16, reduction 1 (one screen pixel is one picture pixel).
    void SetUp() override
    {
        // Has to come first: the measurement state is shared by the whole process, and the
        // assignments below only override part of it.
        ResetForMeasurement(640, 480);
        eclipse::TMeasureState& m = eclipse::MeasureState();
        m.SetUpDone = true;
        m.Reduction = 1;
        m.StepWidth = 16;
        m.CircleX = 100;
        m.CircleY = 100;
        m.CircleR = 30;
        m.ListY = 100;
        m.SnapshotNo = 1;
        // 16.85 arc minutes in radians: divided by 60 gives degrees, times pi/180 gives about
        // 0.0049015.
        m.MoonRadius = 16.85L / 60 * 0.017453292519943295769L;
        m.PicFolder = dir.path() + QStringLiteral("/");
        m.PicName = QStringLiteral("p.bmp");
        m.ResultsFileName = QStringLiteral("eclipse.txt");
    }
    // Queues the codes and runs one step per code.
    static void Step(std::initializer_list<int> codes)
    {
        // All codes are queued before the first step runs. This suits steps that take one code
        // each; a step that ends a pause can take two, and then the remaining steps find the queue
        // empty.
        for (int c : codes)
            console::PutKey(std::uint8_t(c));
        for (std::size_t i = 0; i < codes.size(); ++i)
            eclipse::MeasureStep();
    }
    // A new directory for each test, removed with the fixture, so result files and snapshots of
    // one test cannot turn up in another.
    QTemporaryDir dir;
};

// Codes 13 to 16 are left, right, up and down, so 13 is not Return here (that is 23). A move that
// would cross its bound is dropped whole, not shortened to the edge. With step 16, the left and
// upper limits include 0 and the lower one includes MaxY, but on the right the new position must
// stay below MaxX: MaxX - 17 may go to MaxX - 1, while MaxX - 16 stays put. The left limit is
// tested on the screen position: picture offset 10 plus circle 6 minus 16 is 0, so the circle may
// go to -10.
TEST_F(Keys, MovesAndTheirAsymmetricBounds)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    const int maxX = kern::MaxX(), maxY = kern::MaxY();
    struct Case {
        const char* what;
        int picX, x, y, key, expectedX, expectedY;
    } cases[] = {
        {"left to 0", 0, 16, 50, 13, 0, 50},
        {"left refused at 15", 0, 15, 50, 13, 15, 50},
        {"left counts the picture's offset", 10, 6, 50, 13, -10, 50},
        {"right refused at MaxX - 16", 0, maxX - 16, 50, 14, maxX - 16, 50},
        {"right allowed at MaxX - 17", 0, maxX - 17, 50, 14, maxX - 1, 50},
        {"up to 0", 0, 50, 16, 15, 50, 0},
        {"up refused at 15", 0, 50, 15, 15, 50, 15},
        {"down onto MaxY", 0, 50, maxY - 16, 16, 50, maxY},
        {"down refused at MaxY - 15", 0, 50, maxY - 15, 16, 50, maxY - 15},
        {"capital A does nothing", 0, 50, 50, 'A', 50, 50},
    };
    // The cases share one state. Position and picture offset are set again in every pass, so the
    // offset of 10 from the third case does not shift the limits of the later ones.
    for (const auto& c : cases) {
        m.PicX = c.picX;
        m.CircleX = c.x;
        m.CircleY = c.y;
        Step({c.key});
        EXPECT_EQ(m.CircleX, c.expectedX) << c.what;
        EXPECT_EQ(m.CircleY, c.expectedY) << c.what;
    }
}

// '+' leads to a step width of 10 from 16 as well as from 1, and '-' stops at 1. The radius keys
// ignore the step width: three times 20 and once 19 turn 30 into 28 although the width is 10 at
// that point.
TEST_F(Keys, StepWidthRadiusAndPictureShifts)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    Step({'+'});
    EXPECT_EQ(m.StepWidth, 10);
    Step({'-', '-'});
    EXPECT_EQ(m.StepWidth, 1);
    Step({'+'});
    EXPECT_EQ(m.StepWidth, 10);
    Step({20, 20, 20, 19});
    EXPECT_EQ(m.CircleR, 28);
    m.CircleR = 1;
    Step({20, 20, 20}); // no lower bound, and nothing fails
    EXPECT_EQ(m.CircleR, -2);
    // Each shift is 50 pixels: a, a and d add up to -50 for PicX, and one w against three s give
    // +100 for PicY.
    Step({'a', 'a', 'w', 'd', 's', 's', 's'});
    EXPECT_EQ(m.PicX, -50);
    EXPECT_EQ(m.PicY, 100);
    EXPECT_EQ(m.CircleX, 100); // circles are picture-relative
}

// The first Return stores the Moon and places a starting shadow circle, the second stores the
// shadow and evaluates. From the Moon (400, 300, 100) the shadow gets the same x, y = 300 - 2 *
// 100 = 100 and r = 2.5 * 100 = 250.
TEST_F(Keys, ConfirmationsStartTheShadowAndEvaluate)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    // Without an open results file the evaluation behind the second Return throws.
    eclipse::CreateResultsFile();
    m.CircleX = 400;
    m.CircleY = 300;
    m.CircleR = 100;
    // Set away from 16 so that the check below can see the first confirmation put the step width
    // back.
    m.StepWidth = 1;
    Step({23});
    EXPECT_EQ(m.CircleCount, 1);
    EXPECT_EQ(m.StepWidth, 16);
    EXPECT_EQ(m.Circles[2].x, 400);
    EXPECT_EQ(m.Circles[2].y, 100);
    EXPECT_EQ(m.Circles[2].r, 250);
    EXPECT_EQ(m.CircleR, 250);
    EXPECT_EQ(m.ListY, 100 + 3 * kern::S().CharHeight + 6);
    Step({23});
    EXPECT_EQ(m.CircleCount, 2);
    EXPECT_TRUE(m.Evaluated);
    // Blocked after the evaluation; the file holds one block.
    Step({23, 13, 19});
    EXPECT_EQ(m.CircleX, 400);
    EXPECT_EQ(m.CircleR, 250);
    // One heading line plus the eleven lines of one block. A second evaluation by the extra Return
    // would have added another eleven.
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("eclipse.txt"))).count("\r\n"), 12);
    // Picture shifts still act and bring back the list.
    const int listY = m.ListY;
    // The list is drawn again in its old place: if the redraw continued below the previous end,
    // ListY would grow with every shift.
    Step({'a'});
    EXPECT_EQ(m.PicX, -50);
    EXPECT_EQ(m.ListY, listY);
}

// The factor 2.5 gives a half for odd radii: 3 leads to 7.5 and becomes 8, 5 leads to 12.5 and
// becomes 12. Rounding halves up would give 13 for the second, truncating would give 7 for the
// first. Radius 4 gives exactly 10.
TEST_F(Keys, StartingShadowRadiusRoundsHalvesToEven)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    for (auto [r, expected] : {std::pair{3, 8}, {5, 12}, {4, 10}}) {
        // Back to "no circle confirmed", so that the Return in this pass confirms a Moon and not
        // the shadow of the pass before.
        m.CircleCount = 0;
        // A blank shadow circle makes the program work out a starting one. Left over from the
        // previous pass it would be kept, as the last part of this test shows.
        m.Circles[2] = Circle{};
        // The confirmation moved the current circle to the shadow's place, so y has to be set
        // again for the expected 100 - 2 * r to hold.
        m.CircleY = 100;
        m.CircleR = r;
        Step({23});
        EXPECT_EQ(m.Circles[2].r, expected) << r;
        EXPECT_EQ(m.Circles[2].y, 100 - 2 * r);
    }
    // A later measurement keeps the shadow where the last one was.
    m.CircleCount = 0;
    m.Circles[2] = Circle{7, 8, 9};
    // A newly derived shadow would have radius 100 here, so the 9 below can only come from the
    // stored circle.
    m.CircleR = 40;
    Step({23});
    EXPECT_EQ(m.CircleX, 7);
    EXPECT_EQ(m.CircleR, 9);
}

// The radius keys let the radius fall to zero and below, so the confirmation is where such a
// circle is turned away. The key is used up without an error and the count stays at 0.
TEST_F(Keys, RadiiBelowOneAreNotConfirmed)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    m.CircleR = 0;
    Step({23});
    EXPECT_EQ(m.CircleCount, 0);
    m.CircleR = -4;
    Step({23});
    EXPECT_EQ(m.CircleCount, 0);
}

// Return with one circle confirmed first stores the shadow, then evaluates. If the evaluation
// throws, the count is already 2 but Evaluated is still false. In that state a further Return has
// to overwrite entry 2 and try again instead of counting on to 3.
TEST_F(Keys, ReturnAfterAFailedEvaluationNeverStoresAThirdCircle)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    // The results file is not open: the evaluation fails.
    m.CircleCount = 1;
    m.Circles[1] = Circle{50, 50, 20};
    // Differs from the circle on the screen, which is still (100, 100, 30) from SetUp; Return
    // replaces this entry with the one on the screen.
    m.Circles[2] = Circle{60, 60, 30};
    console::PutKey(23);
    EXPECT_THROW(eclipse::MeasureStep(), base::Fehler);
    EXPECT_EQ(m.CircleCount, 2);
    EXPECT_FALSE(m.Evaluated);
    // The circle keys still move the shadow circle; Return stores it as
    // shown before evaluating again (still no third circle).
    Step({19, 14}); // Page Up, right arrow
    EXPECT_EQ(m.CircleR, 31);
    console::PutKey(23);
    EXPECT_THROW(eclipse::MeasureStep(), base::Fehler);
    EXPECT_EQ(m.CircleCount, 2);
    // One right step of 16 from 100. The second attempt failed as well, yet the moved circle was
    // stored before it did.
    EXPECT_EQ(m.Circles[2].x, 116);
    EXPECT_EQ(m.Circles[2].y, 100);
    EXPECT_EQ(m.Circles[2].r, 31);
    // Once the file can be written, Return evaluates the circles on the
    // screen: the block holds the moved one.
    Step({13}); // left arrow
    // Opens the results file, which removes the cause of the two failures; the circles and the
    // count are left as they were.
    eclipse::CreateResultsFile();
    Step({23});
    EXPECT_TRUE(m.Evaluated);
    const QByteArray results = ReadAll(dir.filePath(QStringLiteral("eclipse.txt")));
    // The left step took x from 116 back to 100 while the radius kept its 31. With reduction 1 the
    // file shows screen pixels unchanged.
    EXPECT_TRUE(results.contains("the shadow: x:100, y:100, r: 31\r\n")) << results.toStdString();
}

// A key that ends a pause is used up by doing so. Only if another code is waiting does the same
// step go on to act on it.
TEST_F(Keys, PauseAndKeyHints)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    Step({'p'});
    EXPECT_TRUE(m.Paused);
    // Two codes waiting: the first only ends the pause, the second acts.
    console::PutKey(13);
    console::PutKey(13);
    eclipse::MeasureStep();
    EXPECT_FALSE(m.Paused);
    // One step of 16 to the left from 100, not two: of the two equal codes only one moved the
    // circle, and a single step emptied the queue.
    EXPECT_EQ(m.CircleX, 84);
    EXPECT_FALSE(console::KeyWaiting());

    // The page of key hints is a pause with HintsShown set in addition, so it ends by the same
    // rule and clears both flags.
    Step({1});
    EXPECT_TRUE(m.Paused);
    EXPECT_TRUE(m.HintsShown);
    eclipse::MeasureStep(); // no key: still paused
    EXPECT_TRUE(m.Paused);
    Step({14});
    EXPECT_FALSE(m.Paused);
    EXPECT_FALSE(m.HintsShown);
    EXPECT_EQ(m.CircleX, 84); // the key was consumed
    // The hints page left the last column and row alone.
    kern::S().Canvas.setPixel(kern::MaxX(), 5, qRgb(1, 2, 3));
    Step({1});
    EXPECT_EQ(kern::S().Canvas.pixel(kern::MaxX(), 5), qRgb(1, 2, 3));
}

// The number moves on only after a snapshot has been written, so a failed one leaves no gap in the
// file names.
TEST_F(Keys, SnapshotsAreNumberedAndAFailureKeepsTheNumber)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    Step({9, 9});
    // The snapshot width is cut down to a multiple of 32: 1000 pixels would become 992, 640 would
    // stay 640. Rows of such a width at three bytes per pixel are also a multiple of four bytes,
    // so the BMP needs no padding and the size below is exact: 54 bytes of headers plus the
    // pixels.
    const int width = (kern::MaxX() + 1) / 32 * 32;
    for (const char* name : {"Ergebnis01.bmp", "Ergebnis02.bmp"}) {
        const QFileInfo info(dir.filePath(QString::fromLatin1(name)));
        EXPECT_EQ(info.size(), 54 + 3 * width * (kern::MaxY() + 1)) << name;
    }
    EXPECT_EQ(m.SnapshotNo, 3);
    // This folder does not exist, so the snapshot cannot be written.
    m.PicFolder = dir.filePath(QStringLiteral("gone/"));
    console::PutKey(9);
    EXPECT_THROW(eclipse::MeasureStep(), base::Fehler);
    EXPECT_EQ(m.SnapshotNo, 3);
    EXPECT_EQ(eclipse::SnapshotName(1), QStringLiteral("Ergebnis01.bmp"));
    EXPECT_EQ(eclipse::SnapshotName(99), QStringLiteral("Ergebnis99.bmp"));
    // Two digits are a minimum width, not a limit: from 100 on the name gets longer.
    EXPECT_EQ(eclipse::SnapshotName(100), QStringLiteral("Ergebnis100.bmp"));
}

// Puts a line end behind every entry, the last one included, so an empty entry stands for a blank
// line in the results file.
QByteArray Lines(std::initializer_list<QByteArray> lines)
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

// Whole runs: the program started as main() starts it, every question
// answered in its dialog, every key sent as a key event to the main window.
class WholeRun : public ::testing::Test {
protected:
    // The pictures are written before the program starts, and they lie in two separate folders so
    // that the tests can tell which one the output goes to. The program only starts here; the
    // answers are queued by the tests and used once events are processed.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(a.path() + QStringLiteral("/first")));
        folderA = a.path() + QStringLiteral("/first/");
        folderB = b.path() + QStringLiteral("/");
        // The Moon's centre lies below the lower edge of the picture (1400 against a height of
        // 1200), so circles outside the picture belong to the normal case.
        const photogen::Eclipse big{.width = 1600, .height = 1200, .moonX = 700, .moonY = 1400, .moonR = 800};
        ASSERT_TRUE(photogen::WriteFile(folderA + QStringLiteral("moon.jpg"),
                                        photogen::EncodeJpeg(photogen::MakeEclipse(big))));
        photogen::Eclipse small;
        small.width = 300;
        small.height = 200;
        ASSERT_TRUE(photogen::MakeEclipse(small).save(folderB + QStringLiteral("small.bmp"), "BMP"));
        StartProgram();
    }
    // Runs before the members are destroyed, so the program is stopped while the driver and the
    // folders still exist.
    void TearDown() override { StopProgram(); }

    // Processes events until the dialogs are through and the program is ready for circle keys.
    // SetUpDone alone would not do after Escape, hence the check of Restarting; key events also
    // need the main window to be active. The result is false if this state is not reached, so
    // callers assert it before they go on.
    bool WaitForMeasurement()
    {
        auto& m = eclipse::MeasureState();
        return RunUntil([&] { return driver.Done() && m.SetUpDone && !m.Restarting && console::MainWindowActive(); });
    }

    // Destroyed in reverse order: the driver goes first, the folders last.
    QTemporaryDir a, b;
    QString folderA, folderB;
    DialogDriver driver;
};

// Circles are kept in screen pixels and multiplied by the reduction only for the results file. The
// test follows one through both measurements: with reduction 4 the shadow x of 218 is reported as
// 872, and in the next picture with reduction 1 the same circle is reported as 218.
TEST_F(WholeRun, TwoMeasurementsFromTwoFoldersIntoOneResultsFile)
{
    auto& m = eclipse::MeasureState();
    driver.Type(QStringLiteral("e"));
    driver.Type(QStringLiteral("eclipse.txt"));
    driver.Choose(folderA + QStringLiteral("moon.jpg"));
    driver.Type(QStringLiteral("4"));
    driver.Type(QStringLiteral("16.85"));
    driver.Type(QStringLiteral("0"));
    driver.Type(QStringLiteral("0"));
    driver.Type(QStringLiteral("920"));
    ASSERT_TRUE(WaitForMeasurement()) << driver.prompts.join(u'|').toStdString() << " / "
                                      << driver.messages.join(u'|').toStdString();
    // The defaults shown in the text dialogs, in the order of the questions. The picture is chosen
    // in the file dialog, whose suggestion is recorded separately.
    EXPECT_EQ(driver.offered, (QStringList{"d", "eclipse.txt", "4", "16.85", "0", "0", "920"}));
    EXPECT_EQ(driver.fileNamesOffered, QStringList{"Mofi_2015-09-28a.JPG"});
    EXPECT_EQ(m.Reduction, 4);
    // The JPEG is decoded at a quarter of its size, while PicWidth and PicHeight keep the full
    // 1600 x 1200.
    EXPECT_EQ(m.JpegPicture->Image().size(), QSize(400, 300));
    // The radius is entered in picture pixels and divided by the reduction: 920 / 4.
    EXPECT_EQ(m.InitialRadius, 230);
    EXPECT_EQ(QSize(m.PicWidth, m.PicHeight), QSize(1600, 1200));
    EXPECT_EQ(m.CircleX, 250);
    EXPECT_EQ(m.CircleY, 500);

    // Moon: radius 230 - 30 = 200, x = 250 - 5 * 16 = 170, y = 500 - 10 * 16 = 340. Times 4 this
    // is the 680, 1360, 800 in the file.
    PressAndSettle(Qt::Key_PageDown, 30);
    PressAndSettle(Qt::Key_Left, 5);
    PressAndSettle(Qt::Key_Up, 10);
    PressAndSettle(Qt::Key_Return, 1, QStringLiteral("\r"));
    EXPECT_EQ(m.CircleCount, 1);
    // The shadow starts at (170, 340 - 400 = -60) with radius 500 and ends at (218, -28) with
    // radius 504. Centres above the screen are therefore valid.
    PressAndSettle(Qt::Key_Right, 3);
    PressAndSettle(Qt::Key_Down, 2);
    PressAndSettle(Qt::Key_PageUp, 4);
    PressAndSettle(Qt::Key_Return, 1, QStringLiteral("\r"));
    EXPECT_TRUE(m.Evaluated);
    PressAndSettle(Qt::Key_F9);
    // Snapshots go to the folder of the picture.
    const QFileInfo snapshot(folderA + QStringLiteral("Ergebnis01.bmp"));
    const int width = (kern::MaxX() + 1) / 32 * 32;
    EXPECT_EQ(snapshot.size(), 54 + 3 * width * (kern::MaxY() + 1));
    const QImage shot(snapshot.filePath());
    EXPECT_EQ(shot.size(), QSize(width, kern::MaxY() + 1));

    // The answers are queued before Escape is sent, because Escape brings up the dialogs. There
    // are four texts instead of five, as a BMP has no reduction question.
    driver.Choose(folderB + QStringLiteral("small.bmp"));
    driver.Type(QStringLiteral("15.5"));
    driver.Type(QStringLiteral("10"));
    driver.Type(QStringLiteral("20"));
    driver.Type(QStringLiteral("50"));
    Press(Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    ASSERT_TRUE(WaitForMeasurement());
    EXPECT_EQ(m.Reduction, 1); // a BMP: no question
    EXPECT_EQ(driver.fileNamesOffered.last(), QStringLiteral("moon.jpg"));
    EXPECT_EQ(m.CircleCount, 0);
    EXPECT_EQ(m.CircleX, 170); // where the last Moon circle was confirmed
    PressAndSettle(Qt::Key_Left, 2);
    PressAndSettle(Qt::Key_Return, 1, QStringLiteral("\r"));
    EXPECT_EQ(m.CircleR, 504); // the shadow starts where the last one was
    PressAndSettle(Qt::Key_Return, 1, QStringLiteral("\r"));
    EXPECT_TRUE(m.Evaluated);

    // x' and y' are the distance of the centres in Moon radii, with y' counted upwards: (218 -
    // 170) / 200 = 0.24 and (340 + 28) / 200 = 1.84. From these come rho' = 1.855586 and the angle
    // 82.569. In the second block the Moon radius is 50, so 80 / 50 = 1.6 and 368 / 50 = 7.36. The
    // heading appears once, and \xb0 is the degree sign as a single byte.
    const QByteArray expected =
        "Position of the shadow (rho',theta',x',y') on the moon\r\n" +
        Lines({(folderA + QStringLiteral("moon.jpg")).toUtf8(),
               "                     the moon: x:680, y:1360, r:800",
               "                   the shadow: x:872, y:-112, r:2016",
               "                         rho': 1.855586",
               "               position angle:  82.569\xb0",
               "                           x': 0.240000",
               "                           y': 1.840000",
               "",
               "               ratio of radii: 2.520",
               "         distance to the moon: 58.0 RE",
               "",
               (folderB + QStringLiteral("small.bmp")).toUtf8(),
               "                     the moon: x:138, y:340, r: 50",
               "                   the shadow: x:218, y:-28, r:504",
               "                         rho': 7.531905",
               "               position angle:  77.735\xb0",
               "                           x': 1.600000",
               "                           y': 7.360000",
               "",
               "               ratio of radii:10.080",
               "         distance to the moon: 20.0 RE",
               ""});
    EXPECT_EQ(ReadAll(folderA + QStringLiteral("eclipse.txt")), expected);
    // The file stays in the folder of the first picture even though the second one came from
    // elsewhere.
    EXPECT_FALSE(QFile::exists(folderB + QStringLiteral("eclipse.txt")));
}

// A missing file just brings the file dialog back, without a message. A file that exists but
// cannot be decoded gives one message and then the file dialog again; language and results file
// are not asked for a second time, which is why they are queued once.
TEST_F(WholeRun, AnUnreadablePictureIsReportedAndThePictureSelectionComesBack)
{
    auto& m = eclipse::MeasureState();
    const QString bad = folderA + QStringLiteral("broken.jpg");
    ASSERT_TRUE(photogen::WriteFile(bad, "not a jpeg"));
    driver.Type(QStringLiteral("d"));
    driver.Type(QStringLiteral("eclipse.txt"));
    driver.Choose(folderA + QStringLiteral("missing.jpg")); // not readable: asked again
    driver.Choose(bad);
    driver.Choose(folderB + QStringLiteral("small.bmp"));
    driver.Type(QStringLiteral("0"));  // not above zero: asked again
    driver.Type(QStringLiteral("16.85"));
    driver.Type(QStringLiteral("0"));
    driver.Type(QStringLiteral("0"));
    driver.Type(QStringLiteral("40"));
    ASSERT_TRUE(WaitForMeasurement());
    // Stops the test on a wrong count, since the next lines index the first message.
    ASSERT_EQ(driver.messages.size(), 1);
    EXPECT_TRUE(driver.messages[0].contains(bad)) << driver.messages[0].toStdString();
    EXPECT_TRUE(driver.messages[0].contains(QStringLiteral("Not a JPEG file"))) << driver.messages[0].toStdString();
    EXPECT_EQ(eclipse::Setup().Language, 1);
    EXPECT_EQ(m.PicName, QStringLiteral("small.bmp"));
    EXPECT_EQ(m.CircleR, 40);
    // Asked twice because of the refused 0, and in German because of the answer d.
    EXPECT_EQ(driver.prompts.count(QStringLiteral("Winkelradius des Mondes in arcmin")), 2);
}

// The question depends on type and width: a JPEG is asked about from the full client width on, one
// pixel less is not, and a BMP is not asked about however large it is. The spelling .JPEG counts
// as a JPEG too.
TEST_F(WholeRun, ReductionQuestionOnlyForJpegsThatDoNotFitAndTheDivisions)
{
    auto& m = eclipse::MeasureState();
    const int clientWidth = kern::MaxX() + 1;
    auto jpeg = [&](const QString& name, int width) {
        photogen::Eclipse e;
        e.width = width;
        e.height = 100;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_TRUE(photogen::WriteFile(folderB + name, photogen::EncodeJpeg(photogen::MakeEclipse(e))));
        return folderB + name;
    };
    const QString wide = jpeg(QStringLiteral("as-wide.JPEG"), clientWidth);
    const QString narrow = jpeg(QStringLiteral("narrower.jpg"), clientWidth - 1);
    photogen::Eclipse big;
    big.width = clientWidth + 200;
    big.height = kern::MaxY() + 100;
    const QString bmp = folderB + QStringLiteral("large.bmp");
    ASSERT_TRUE(photogen::MakeEclipse(big).save(bmp, "BMP"));
    const QString reduction = QStringLiteral("Factor of size reduction (1,2,4,8)");

    // As wide as the client area: asked; 3, 0 and -4 are refused.
    driver.Type(QStringLiteral("e"));
    driver.Type(QStringLiteral("eclipse.txt"));
    driver.Choose(wide);
    for (const char* answer : {"3", "0", "-4", "4", "16,85", "-1001", "-1001", "922"})
        driver.Type(QString::fromLatin1(answer));
    ASSERT_TRUE(WaitForMeasurement());
    // Three refused answers and the accepted 4.
    EXPECT_EQ(driver.prompts.count(reduction), 4);
    EXPECT_EQ(m.Reduction, 4);
    // -1001 / 4 is -250.25 and becomes -250, not the -251 that rounding down would give. In the
    // same way 922 / 4 = 230.5 becomes 230.
    EXPECT_EQ(m.PicX, -250);
    EXPECT_EQ(m.PicY, -250);
    EXPECT_EQ(m.InitialRadius, 230);
    // The decimal comma is understood as a point, while the text is kept as it was typed.
    EXPECT_NEAR(double(m.MoonRadius), 0.0049014663160174, 1e-16);
    EXPECT_EQ(m.MoonRadiusText, QStringLiteral("16,85"));

    // One pixel narrower, and a BMP larger than the screen: no question.
    for (const QString& picture : {narrow, bmp}) {
        driver.Choose(picture);
        // Exactly the answers for a run without the reduction question. An unexpected one would
        // take 16.85 as its answer and show up in the count after the loop.
        for (const char* answer : {"16.85", "0", "0", "100"})
            driver.Type(QString::fromLatin1(answer));
        Press(Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
        ASSERT_TRUE(WaitForMeasurement()) << picture.toStdString();
        EXPECT_EQ(m.Reduction, 1) << picture.toStdString();
        EXPECT_EQ(m.CircleCount, 0);
    }
    EXPECT_EQ(driver.prompts.count(reduction), 4);
    EXPECT_FALSE(m.IsJpeg);
    EXPECT_EQ(QSize(m.PicWidth, m.PicHeight), QSize(big.width, big.height));
}

// Escape is remembered in Restarting, and the dialogs wait until the main window is active again.
TEST_F(WholeRun, EscWhileAnotherWindowIsActiveStartsTheNewInputWhenTheMainWindowIsBack)
{
    auto& m = eclipse::MeasureState();
    driver.Type(QStringLiteral("e"));
    driver.Type(QStringLiteral("eclipse.txt"));
    driver.Choose(folderB + QStringLiteral("small.bmp"));
    for (const char* answer : {"16.85", "0", "0", "50"})
        driver.Type(QString::fromLatin1(answer));
    ASSERT_TRUE(WaitForMeasurement());

    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.show();
    other.activateWindow();
    ASSERT_TRUE(RunUntil([] { return !console::Grundfenster->isActiveWindow(); }));
    // Put straight into the key queue, since the main window does not have the focus for a key
    // event now.
    console::PutKey(27);
    // Gives the program time to take the code, so that the checks below see a postponed restart
    // and not an unread key.
    Pump(200);
    // Refused while the main window is not active, and not forgotten.
    EXPECT_TRUE(m.Restarting);
    EXPECT_EQ(driver.fileNamesOffered.size(), 1);

    driver.Choose(folderB + QStringLiteral("small.bmp"));
    for (const char* answer : {"16.85", "0", "0", "60"})
        driver.Type(QString::fromLatin1(answer));
    // Only after the answers are queued: this is what lets the postponed input begin.
    console::Grundfenster->activateWindow();
    ASSERT_TRUE(WaitForMeasurement());
    EXPECT_EQ(driver.fileNamesOffered.size(), 2);
    // The 60 of the second input; the first one had set 50.
    EXPECT_EQ(m.CircleR, 60);
}

TEST_F(WholeRun, OddPathsLongNamesUmlautsAndCharactersOutsideWindows1252)
{
    auto& m = eclipse::MeasureState();
    // A folder path of more than 255 characters, with umlauts, blanks and a
    // character that Windows-1252 has no code for.
    QString folder = b.path();
    // Six levels of 44 characters give 264, over 255 even without the temporary folder's own path.
    // The length is spread over levels because file systems limit the length of a single name.
    for (int i = 0; i < 6; ++i)
        folder += QString::fromUtf16(u"/Mondfinsternis \u00e4\u00f6\u00fc \u2211 Aufnahmen vom Balkon %1").arg(i);
    ASSERT_GT(folder.size(), 255);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString picture = folder + QString::fromUtf16(u"/M\u00f6nd \u2211 photo.bmp");
    photogen::Eclipse small;
    small.width = 200;
    small.height = 150;
    ASSERT_TRUE(photogen::MakeEclipse(small).save(picture, "BMP"));

    driver.Type(QStringLiteral("e"));
    driver.Type(QStringLiteral("eclipse.txt"));
    driver.Choose(picture);
    driver.Type(QStringLiteral("16.85"));
    driver.Type(QStringLiteral("0"));
    driver.Type(QStringLiteral("0"));
    driver.Type(QStringLiteral("40"));
    ASSERT_TRUE(WaitForMeasurement()) << driver.messages.join(u'|').toStdString();
    EXPECT_EQ(m.PicFolder, folder + QStringLiteral("/"));
    // Confirms the Moon and then the starting shadow unmoved, which is enough for an evaluation.
    PressAndSettle(Qt::Key_Return, 2, QStringLiteral("\r"));
    PressAndSettle(Qt::Key_F9);
    EXPECT_TRUE(m.Evaluated);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Ergebnis01.bmp")));
    const QByteArray results = ReadAll(folder + QStringLiteral("/eclipse.txt"));
    // Entry 0 is the heading, entry 1 the picture's path. Splitting at \n leaves the \r at the
    // end, and value() gives an empty array instead of failing if the line is absent.
    const QByteArray firstBlockLine = results.split('\n').value(1);
    QByteArray expectedPath = folder.toUtf8();
    // The results file holds Windows-1252: the two UTF-8 bytes of an umlaut become one, and the
    // character without a code becomes a question mark. Only this text is affected; the files on
    // disk keep their full names.
    expectedPath.replace("\xc3\xa4", "\xe4").replace("\xc3\xb6", "\xf6").replace("\xc3\xbc", "\xfc");
    expectedPath.replace("\xe2\x88\x91", "?");
    EXPECT_EQ(firstBlockLine, expectedPath + "/M\xf6nd ? photo.bmp\r");
}

// Only a single d or D, or an empty answer that falls back on the offered d, selects language 1;
// everything else gives 2. The title file name takes the last character typed, unchanged in case:
// "english" gives h, and "de" gives e along with language 2.
TEST(InitialSetup, LanguageAnswersDefaultsAndTitleFileNames)
{
    struct Case {
        const char* typed;
        int language;
        const char* titleFile;
    } cases[] = {
        {"d", 1, "measure-d.txt"},       {"D", 1, "measure-D.txt"},  {"e", 2, "measure-e.txt"},
        {"english", 2, "measure-h.txt"}, {"de", 2, "measure-e.txt"}, {"", 1, "measure-d.txt"},
    };
    for (const auto& c : cases) {
        // These states outlast a test, so each case clears them before building its own window.
        eclipse::ResetSetup();
        eclipse::ResetMeasureState();
        kern::ResetState();
        kern::S().ProgramTitle = QStringLiteral("measure");
        auto* window = new console::TGrundfenster();
        new console::TEingabeDialog(window);
        kern::InitGraphics(QStringLiteral("Courier"), 10, 0);
        window->ShowFullScreen();
        DialogDriver driver;
        // Both answers have to be waiting already, because InitialSetup returns only after its
        // dialogs have been answered.
        driver.Type(QString::fromLatin1(c.typed));
        driver.Type(QStringLiteral("results.txt"));
        eclipse::InitialSetup();

        const auto& setup = eclipse::Setup();
        const auto& m = eclipse::MeasureState();
        EXPECT_EQ(setup.Language, c.language) << c.typed;
        EXPECT_EQ(setup.TitleFileName, QString::fromLatin1(c.titleFile)) << c.typed;
        EXPECT_EQ(driver.prompts.value(0), QStringLiteral("english/german (e/d)"));
        EXPECT_EQ(driver.offered.value(0), QStringLiteral("d"));
        // The second question already appears in the language chosen in the first.
        EXPECT_EQ(driver.prompts.value(1), c.language == 1 ? QStringLiteral("Name der Ergebnisdatei")
                                                           : QStringLiteral("Name of the file in which the results will be written"));
        EXPECT_EQ(driver.offered.value(1), QStringLiteral("eclipse.txt"));
        EXPECT_EQ(m.ResultsFileName, QStringLiteral("results.txt"));
        EXPECT_EQ(setup.ProgramFolder, QCoreApplication::applicationDirPath() + QStringLiteral("/"));
        EXPECT_EQ(m.PicFileName, QStringLiteral("Mofi_2015-09-28a.JPG"));
        // The defaults joined together: 4, 0, 0 and 920 make "400920", followed by the Moon
        // radius.
        EXPECT_EQ(m.ReductionText + m.PicXText + m.PicYText + m.RadiusText + m.MoonRadiusText,
                  QStringLiteral("400920") + QStringLiteral("16.85"));
        EXPECT_EQ(m.Circles[1].x, 250);
        EXPECT_EQ(m.Circles[1].y, 500);
        EXPECT_EQ(m.Circles[2].r, 0);
        EXPECT_EQ(m.SnapshotNo, 1);
        EXPECT_TRUE(m.SetUpDone);
        // Only the name is known at this point; the file is created later, in the folder of the
        // first picture.
        EXPECT_FALSE(m.ResultsOpen);
        ASSERT_TRUE(setup.OpenDialog);
        EXPECT_EQ(setup.OpenDialog->Dialog()->windowTitle(), QStringLiteral("open image file"));
        EXPECT_EQ(setup.OpenDialog->Dialog()->nameFilters().value(0).left(12), QStringLiteral("*.bmp, *.jpg"));
        // The setup holds the file dialog, so it is cleared while the window still exists.
        eclipse::ResetSetup();
        delete window;
    }
}

// The statement runs in a child process, so the end of the program does not end the test run. The
// condition of RunUntil stays false, so it can only run out of time; exit code 3 then tells a
// program that kept running from one that ended with 0.
TEST(WholeRunDeath, CancellingTheFileDialogEndsTheProgram)
{
    EXPECT_EXIT(
        {
            DialogDriver driver;
            driver.Type(QStringLiteral("e"));
            driver.Type(QStringLiteral("eclipse.txt"));
            driver.CancelFile();
            StartProgram();
            RunUntil([] { return false; }, 20000);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
