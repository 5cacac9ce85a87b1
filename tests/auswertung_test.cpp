// The evaluation and the results file, to the byte.
#include "Auswertung.h"
#include "Fehler.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "PhotoGen.h"
#include "ProgramDriver.h"
#include "Texte.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

using eclipse::Circle;
using testsupport::ReadAll;

const long double kMoon16_85 = 16.85L / 60 * 0.017453292519943295769L;

// Ends each line with CR LF whatever the platform, so an empty string becomes a bare CR LF. The
// blocks below depend on that for their blank lines.
QByteArray Lines(std::initializer_list<const char*> lines)
{
    QByteArray out;
    for (const char* l : lines)
        out += QByteArray(l) + "\r\n";
    return out;
}

// Follows from the fixture's circles at reduction 4: 450, 330, 230 become 1800, 1320, 920. The
// primed values are in moon radii with y pointing up: x' = (20 - 450) / 230 = -1.869565, y' = (330
// - 830) / 230 = -2.173913, and rho' is the length of that vector. The ratio is 610 / 230 = 2.652.
// The degree sign is the single byte b0, not UTF-8.
const QByteArray kEnglishBlock = Lines({
    "/photos/Mofi.JPG",
    "                     the moon: x:1800, y:1320, r:920",
    "                   the shadow: x: 80, y:3320, r:2440",
    "                         rho': 2.867259",
    "               position angle: 229.304\xb0",
    "                           x':-1.869565",
    "                           y':-2.173913",
    "",
    "               ratio of radii: 2.652",
    "         distance to the moon: 55.9 RE",
    "",
});

// The same numbers as in the English block; just the labels change, each padded so that the colons
// stay in one column. A change to the layout has to be made in both blocks.
const QByteArray kGermanBlock = Lines({
    "/photos/Mofi.JPG",
    "                     den Mond: x:1800, y:1320, r:920",
    "                 Kernschatten: x: 80, y:3320, r:2440",
    "                         rho': 2.867259",
    "              Positionswinkel: 229.304\xb0",
    "                           x':-1.869565",
    "                           y':-2.173913",
    "",
    "             Radiusverh\xe4ltnis: 2.652",
    "          Entfernung zum Mond: 55.9 RE",
    "",
});

// Gives each test a fresh folder and one finished measurement in the global MeasureState. The
// tests then call CreateResultsFile and Evaluate, which take their input from there and not from
// arguments, and compare the bytes on disk.
class Evaluation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, because the measurement state is shared by the whole process and the
        // assignments below must land on a reset one.
        testsupport::ResetForMeasurement(800, 600);
        auto& m = eclipse::MeasureState();
        m.PicFolder = dir.path() + QStringLiteral("/");
        m.PicName = QStringLiteral("Mofi.JPG");
        m.ResultsFileName = QStringLiteral("eclipse.txt");
        m.Reduction = 4;
        m.MoonRadius = kMoon16_85;
        // The moon goes to index 1 and the shadow to index 2. Swapped, the block would give the
        // ratio as 230 / 610 and turn the vector round.
        m.Circles[1] = Circle{450, 330, 230};
        m.Circles[2] = Circle{20, 830, 610};
        m.CircleCount = 2;
    }
    QString ResultsPath() const { return dir.filePath(QStringLiteral("eclipse.txt")); }
    // Puts the test's own folder in place of the /photos/ placeholder, because the first line of a
    // block is the full path of the picture and the temporary folder differs from run to run.
    QByteArray Block(const QByteArray& pattern) const
    {
        QByteArray b = pattern;
        return b.replace("/photos/", (dir.path() + QStringLiteral("/")).toUtf8());
    }
    QTemporaryDir dir;
};

TEST_F(Evaluation, WorkedExampleInBothLanguagesByteForByte)
{
    eclipse::CreateResultsFile();
    eclipse::Evaluate();
    // Evaluate looks at the language on each call, so the second block turns German while the
    // header already in the file stays English.
    eclipse::Setup().Language = 1;
    eclipse::Evaluate();
    // The header once, both blocks on disk as soon as Evaluate returned.
    EXPECT_EQ(ReadAll(ResultsPath()),
              "Position of the shadow (rho',theta',x',y') on the moon\r\n" + Block(kEnglishBlock) +
                  Block(kGermanBlock));
    // A second creation step in the same run does nothing.
    eclipse::CreateResultsFile();
    eclipse::Evaluate();
    // Two German blocks directly after each other show both that the file was not started afresh
    // and that no second header slipped in between.
    EXPECT_TRUE(ReadAll(ResultsPath()).endsWith(Block(kGermanBlock) + Block(kGermanBlock)));
}

TEST_F(Evaluation, ScreenRows)
{
    eclipse::CreateResultsFile();
    eclipse::Evaluate();
    const kern::State& s = kern::S();
    // The distance from one text row to the next: the height of a character cell plus two free
    // pixels.
    const int c = s.CharHeight + 2;
    // Takes the bottom edge of a text row and searches the cell above it, CharHeight pixel rows
    // high, for a single white pixel. That proves the row was written without depending on the
    // shapes of the font.
    auto rowHasWhite = [&](int bottom) {
        for (int y = bottom - s.CharHeight; y < bottom; ++y)
            for (int x = 20; x < 400; ++x)
                if (s.Canvas.pixel(x, y) == s.ColourTable[kern::White])
                    return true;
        return false;
    };
    for (int row : {0, 1, 2, 3, 4, 5, 6, 7, 9})
        EXPECT_TRUE(rowHasWhite(50 + row * c)) << row;
    EXPECT_FALSE(rowHasWhite(50 + 8 * c)); // one pitch free before the distance
    // The closing hint in LightRed at the bottom.
    int red = 0;
    // The canvas is 600 high, so 599 is its last row; the cell of the hint ends 5 pixels above it.
    for (int y = 599 - 5 - s.CharHeight; y < 599 - 5; ++y)
        for (int x = 10; x < 400; ++x)
            red += s.Canvas.pixel(x, y) == s.ColourTable[kern::LightRed];
    EXPECT_GT(red, 50);
}

TEST_F(Evaluation, EdgeCasesThatChangeBytes)
{
    // Here line is the index into the composed block: 1 the moon, 3 rho', 4 the angle, 5 x', 8 the
    // ratio, 9 the distance. The angle runs counter-clockwise from the right with y up: a shadow 1
    // right and 60 below gives atan2(-60, 1) = -89.045, written as 270.955. Coincident centres
    // must give zeros without a minus sign. Numbers are padded to a minimum width, so 102.0 uses
    // up the blank that stands before 55.9.
    struct Case {
        const char* what;
        Circle moon, shadow;
        int line;
        const char* expected;
    } cases[] = {
        {"straight right", {100, 100, 50}, {150, 100, 50}, 4, "               position angle:   0.000\xb0"},
        {"straight above", {100, 100, 50}, {100, 40, 50}, 4, "               position angle:  90.000\xb0"},
        {"straight left", {100, 100, 50}, {40, 100, 50}, 4, "               position angle: 180.000\xb0"},
        {"straight below", {100, 100, 50}, {100, 160, 50}, 4, "               position angle: 270.000\xb0"},
        {"below right", {100, 100, 50}, {101, 160, 50}, 4, "               position angle: 270.955\xb0"},
        {"coincident", {100, 100, 50}, {100, 100, 70}, 3, "                         rho': 0.000000"},
        {"coincident angle", {100, 100, 50}, {100, 100, 70}, 4, "               position angle:   0.000\xb0"},
        {"coincident x'", {100, 100, 50}, {100, 100, 70}, 5, "                           x': 0.000000"},
        {"equal radii", {100, 100, 50}, {10, 10, 50}, 8, "               ratio of radii: 1.000"},
        {"equal radii distance", {100, 100, 50}, {10, 10, 50}, 9, "         distance to the moon:102.0 RE"},
        {"small coordinates", {5, -7, 10}, {50, 60, 10}, 1, "                     the moon: x: 20, y:-28, r: 40"},
    };
    for (const auto& c : cases) {
        const QStringList block =
            eclipse::ComposeBlock(2, QStringLiteral("p"), c.moon, c.shadow, 4, kMoon16_85, 0);
        // An assertion and not an expectation, because the next line indexes the list and must not
        // run past a shorter one.
        ASSERT_EQ(block.size(), 11);
        // Compared as Latin-1, where the degree sign is one byte, as it is in the results file.
        EXPECT_EQ(block[c.line].toLatin1(), QByteArray(c.expected)) << c.what;
    }
}

TEST_F(Evaluation, CreationFailsInAFolderThatCannotHoldTheFileAndWorksOnceItCan)
{
    auto& m = eclipse::MeasureState();
    const QString folder = dir.filePath(QStringLiteral("later"));
    // This folder does not exist yet, so opening the file in it fails with the system's "No such
    // file or directory".
    m.PicFolder = folder + QStringLiteral("/");
    try {
        eclipse::CreateResultsFile();
        FAIL() << "no error";
    } catch (const base::Fehler& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Cannot create the results file \"%1/eclipse.txt\": No such file or directory")
                                .arg(folder));
    }
    // A failed creation must leave the flag false; the second call below then makes a real attempt
    // instead of returning early.
    EXPECT_FALSE(m.ResultsOpen);
    ASSERT_TRUE(QDir().mkpath(folder));
    eclipse::CreateResultsFile();
    EXPECT_TRUE(m.ResultsOpen);
    eclipse::Evaluate();
    // One header line plus the 11 lines of a block.
    EXPECT_EQ(ReadAll(folder + QStringLiteral("/eclipse.txt")).count("\r\n"), 12);
}

TEST_F(Evaluation, AFullDiskKeepsEveryEarlierBlockAndTheNextBlockLandsOnceThereIsRoom)
{
    eclipse::CreateResultsFile();
    eclipse::Evaluate();
    const QByteArray before = ReadAll(ResultsPath());

    // The disk fills up 200 bytes into the next block: a fragment of it
    // reaches the file before the write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Lowers just the soft limit. The hard limit stays as it was, so the old value can be put back
    // without special rights.
    limit.rlim_cur = rlim_t(before.size() + 200);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QString message;
    try {
        eclipse::Evaluate();
    } catch (const base::Fehler& e) {
        message = e.Text();
    }
    // The limit holds for the whole process, so it is lifted before anything else is checked or
    // written.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot write the results file \"") + ResultsPath()))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("File too large"))) << message.toStdString();
    EXPECT_EQ(ReadAll(ResultsPath()), before);

    // The fragment was cut off: the retry appends one clean block.
    eclipse::Evaluate();
    EXPECT_EQ(ReadAll(ResultsPath()), before + Block(kEnglishBlock));
}

// The run's first block meets a size limit: before the header (nothing fits),
// inside it, just after it, inside the block. The file then holds the whole
// header or nothing, never a part of it or of the block, and the retry once
// there is room gives exactly the header and one block.
TEST_F(Evaluation, AFailedFirstBlockLeavesTheHeaderWholeOrAbsentAndTheRetryCompletesTheFile)
{
    const QByteArray header = "Position of the shadow (rho',theta',x',y') on the moon\r\n";
    std::signal(SIGXFSZ, SIG_IGN);
    // The header is 56 bytes long, so the limits are 0, 40, 56 and 256 bytes.
    for (const qsizetype room : {qsizetype(0), qsizetype(40), header.size(), header.size() + 200}) {
        SCOPED_TRACE(room);
        auto& m = eclipse::MeasureState();
        // Makes each pass the first of a run again. From the second pass on a complete file from
        // the pass before is still there, and CreateResultsFile has to discard it: with room 40
        // the file must end up empty.
        m.ResultsOpen = false;
        m.Evaluated = false;
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = rlim_t(room);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        QString message;
        try {
            // Both calls share the try block, since the error may come from either of them,
            // depending on when the header leaves the buffer.
            eclipse::CreateResultsFile();
            eclipse::Evaluate();
        } catch (const base::Fehler& e) {
            message = e.Text();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(message.contains(QStringLiteral("File too large"))) << message.toStdString();
        // Rooms 56 and 256 hold the whole header and keep it; rooms 0 and 40 do not, and what was
        // written of it has to be gone.
        EXPECT_EQ(ReadAll(ResultsPath()), room >= header.size() ? header : QByteArray());
        // CreateResultsFile is not called again: Evaluate itself has to notice that the header is
        // absent and write it before the block.
        eclipse::Evaluate();
        EXPECT_EQ(ReadAll(ResultsPath()), header + Block(kEnglishBlock));
    }
}

TEST_F(Evaluation, AfterTheFolderWasAwayForAMomentTheNextBlockLandsAgain)
{
    eclipse::CreateResultsFile();
    eclipse::Evaluate();
    const QByteArray first = ReadAll(ResultsPath());
    const QString away = dir.path() + QStringLiteral("-away");
    // Renaming the folder takes the file away under its path while its contents stay intact.
    // ResultsPath() still gives the old path, which now leads nowhere.
    ASSERT_EQ(::rename(QFile::encodeName(dir.path()).constData(), QFile::encodeName(away).constData()), 0);
    try {
        eclipse::Evaluate();
        FAIL() << "no error";
    } catch (const base::Fehler& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Cannot re-open the results file \"%1\": No such file or directory").arg(ResultsPath()));
    }
    // Back under the old name, so the next block can be appended and the temporary folder is found
    // again when it is cleaned up.
    ASSERT_EQ(::rename(QFile::encodeName(away).constData(), QFile::encodeName(dir.path()).constData()), 0);
    eclipse::Evaluate();
    EXPECT_EQ(ReadAll(ResultsPath()), first + Block(kEnglishBlock));
    // And when the file itself is gone by then, a new one with its header.
    ASSERT_TRUE(QFile::remove(ResultsPath()));
    eclipse::Evaluate();
    EXPECT_EQ(ReadAll(ResultsPath()), "Position of the shadow (rho',theta',x',y') on the moon\r\n" + Block(kEnglishBlock));
}

TEST_F(Evaluation, AResultsFileRemovedOrReplacedWhileRunningGetsTheNextBlock)
{
    eclipse::CreateResultsFile();
    eclipse::Evaluate();
    // Removed: the next block starts a new file with its header line.
    ASSERT_TRUE(QFile::remove(ResultsPath()));
    eclipse::Evaluate();
    EXPECT_EQ(ReadAll(ResultsPath()),
              "Position of the shadow (rho',theta',x',y') on the moon\r\n" + Block(kEnglishBlock));
    // Replaced by another file (an editor saving its copy): appended to that.
    const QString copy = dir.filePath(QStringLiteral("copy.txt"));
    ASSERT_TRUE(photogen::WriteFile(copy, "kept by the user\r\n"));
    // The rename puts another file under the same name in one step. A handle kept open from
    // earlier blocks would still write to the replaced file, and the block would be lost with it.
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(ResultsPath()).constData()), 0);
    eclipse::Evaluate();
    // No header here: the file found under the name already has contents, so just the block is
    // added.
    EXPECT_EQ(ReadAll(ResultsPath()), "kept by the user\r\n" + Block(kEnglishBlock));
}

TEST_F(Evaluation, AResultsFileOnAFullDeviceReportsTheReason)
{
    const QString link = dir.filePath(QStringLiteral("eclipse.txt"));
    // Linux's /dev/full can be opened for writing, but each write to it fails with "No space left
    // on device". The link gives it the name of the results file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), link));
    eclipse::CreateResultsFile(); // the header still sits in the buffer
    try {
        eclipse::Evaluate();
        FAIL() << "no error";
    } catch (const base::Fehler& e) {
        EXPECT_EQ(e.Text(), QStringLiteral("Cannot write the results file \"%1\": No space left on device").arg(link));
    }
    // A block that did not reach the file must not count as evaluated.
    EXPECT_FALSE(eclipse::MeasureState().Evaluated);
}

} // namespace
