// eclipse --assist: the f key on generated photographs with known circles,
// a failed fit, the CSV row beside the results file, and nothing of it
// without the mode.
#include "Assist.h"
#include "Auswertung.h"
#include "Csv.h"
#include "EclipseSim.h"
#include "Fehler.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "LinearFiles.h"
#include "MeasureState.h"
#include "Messen.h"
#include "NeueEingabe.h"
#include "PhotoGen.h"
#include "ProgramDriver.h"
#include "Summary.h"
#include "Texte.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace testsupport;

constexpr int KeyF = 102, Return = 23, Plus = 43, PageUp = 19, PageDown = 20;

// A 1600 x 1200 eclipse with known circles, written as a JPEG (shown at 1/4)
// and as a BMP (shown at full size).
photogen::SimParams Truth()
{
    photogen::SimParams p;
    p.width = 1600;
    p.height = 1200;
    p.moonX = 801.3;
    p.moonY = 597.6;
    p.moonR = 350.4;
    p.umbraX = 1514.4;
    p.umbraY = -74.0;
    p.umbraR = 946.1; // k = 2.7, as the umbra's formula has it
    p.seed = 7;
    return p;
}

class Assist : public ::testing::Test {
protected:
    void SetUp() override
    {
        eclipse::SetAssistMode(true);
        eclipse::ReleaseFullSizePixels();
        folder = dir.path() + QStringLiteral("/");
        static const QImage photo = photogen::RenderSim(Truth());
        photogen::JpegOptions o;
        o.quality = 95;
        ASSERT_TRUE(photogen::WriteFile(folder + QStringLiteral("moon.jpg"), photogen::EncodeJpeg(photo, o)));
        ASSERT_TRUE(photo.save(folder + QStringLiteral("moon.bmp"), "BMP"));
        // The same scene as a camera's RAW and as FITS, read linear.
        static const photogen::LinearScene linear = photogen::RenderSimLinear(Truth());
        ASSERT_TRUE(photogen::WriteDng(folder + QStringLiteral("moon.dng"), linear));
        ASSERT_TRUE(photogen::WriteFits(folder + QStringLiteral("moon.fits"), linear, true));
    }
    void TearDown() override
    {
        eclipse::SetAssistMode(false);
        eclipse::ReleaseFullSizePixels();
    }

    // The fitting screen as the program has it after the questions.
    void Open(const QString& name, int reduction)
    {
        ResetForMeasurement(1024, 768);
        // The screen as a new measurement leaves it: black where the
        // picture is not.
        kern::SetBarColour(255, kern::Black, kern::Black);
        kern::FillBar(0, 0, kern::MaxX() + 1, kern::MaxY() + 1);
        eclipse::TMeasureState& m = eclipse::MeasureState();
        m.PicFolder = folder;
        m.PicName = name;
        m.IsJpeg = name.endsWith(QStringLiteral(".jpg"));
        m.LinearPicture.reset();
        if (name.endsWith(QStringLiteral(".dng")) || name.endsWith(QStringLiteral(".fits"))) {
            eclipse::LoadAnyPicture(folder + name);
            m.LinearShown = eclipse::ReducedPicture(m.LinearPicture->display, reduction);
        } else if (m.IsJpeg) {
            m.JpegPicture = std::make_unique<photo::TJpegPicture>();
            m.JpegPicture->LoadFromFile(folder + name);
            m.JpegPicture->SetScale(reduction);
            m.JpegPicture->Image();
        } else {
            m.BmpPicture = std::make_unique<photo::TBmpPicture>();
            m.BmpPicture->LoadFromFile(folder + name);
        }
        m.PicWidth = 1600;
        m.PicHeight = 1200;
        m.Reduction = reduction;
        m.MoonRadius = 16.85L / 60 * 0.017453292519943295769L;
        m.ResultsFileName = QStringLiteral("eclipse.txt");
        m.SnapshotNo = 1;
        m.InitialRadius = 50;
        eclipse::StartMeasurement();
        m.SetUpDone = true;
    }
    // The current circle at a full-size circle, as a hand on the picture
    // shown would put it.
    static void PlaceAt(double x, double y, double r)
    {
        eclipse::TMeasureState& m = eclipse::MeasureState();
        const double f = m.Reduction, half = (f - 1) / 2;
        m.CircleX = std::int32_t(std::lround((x - half) / f));
        m.CircleY = std::int32_t(std::lround((y - half) / f));
        m.CircleR = std::int32_t(std::lround(r / f));
    }
    static void Step(int code)
    {
        console::PutKey(std::uint8_t(code));
        eclipse::MeasureStep();
    }
    QTemporaryDir dir;
    QString folder;
};

void ExpectNear(const fitting::Circle& c, double x, double y, double r, double tolerance)
{
    EXPECT_NEAR(c.x, x, tolerance);
    EXPECT_NEAR(c.y, y, tolerance);
    EXPECT_NEAR(c.r, r, tolerance);
}

struct Start {
    const char* picture;
    int reduction;
    double dx, dy, dr; // full-size pixels off the truth
};

TEST_F(Assist, FMovesACircleStartedOffOntoTheLimbAndThenTheUmbrasEdge)
{
    const photogen::SimParams t = Truth();
    const Start starts[] = {
        {"moon.jpg", 4, 5, -8, 6},  {"moon.jpg", 4, -20, 12, -15}, {"moon.jpg", 2, 14, 20, 10},
        {"moon.bmp", 1, -12, -5, 20}, {"moon.bmp", 1, 20, 20, -20}, {"moon.dng", 2, 14, -10, 12},
        {"moon.fits", 4, -16, 8, -12},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(std::string(s.picture) + " at 1/" + std::to_string(s.reduction) + " off by " +
                     std::to_string(s.dx) + ", " + std::to_string(s.dy) + ", " + std::to_string(s.dr));
        Open(QString::fromLatin1(s.picture), s.reduction);
        eclipse::TMeasureState& m = eclipse::MeasureState();
        const double f = s.reduction, half = (f - 1) / 2;

        PlaceAt(t.moonX + s.dx, t.moonY + s.dy, t.moonR + s.dr);
        Step(KeyF);
        ASSERT_TRUE(m.Snaps[1].valid);
        const fitting::EdgeCircle& moon = m.Snaps[1].fit;
        ExpectNear(moon.circle, t.moonX, t.moonY, t.moonR, 0.25);
        EXPECT_GT(moon.Sd(2), 0.0);
        EXPECT_LT(moon.Sd(2), 0.25);
        // Rounded to the picture shown.
        EXPECT_EQ(m.CircleX, std::lround((moon.circle.x - half) / f));
        EXPECT_EQ(m.CircleY, std::lround((moon.circle.y - half) / f));
        EXPECT_EQ(m.CircleR, std::lround(moon.circle.r / f));
        EXPECT_TRUE(eclipse::SnapOutcomeShown());

        Step(Return);
        ASSERT_EQ(m.CircleCount, 1);
        PlaceAt(t.umbraX - s.dy, t.umbraY + s.dx, t.umbraR - s.dr);
        Step(KeyF);
        ASSERT_TRUE(m.Snaps[2].valid);
        const fitting::EdgeCircle& umbra = m.Snaps[2].fit;
        // The umbra's ramp is 2 % of the Moon's radius wide (7 px): its
        // middle is found to a small part of that, or within the fit's
        // 3 sd (f uses an eighth of the profiles).
        ExpectNear(umbra.circle, t.umbraX, t.umbraY, t.umbraR, std::max(1.5, 3 * umbra.Sd(2)));
        EXPECT_EQ(m.CircleR, std::lround(umbra.circle.r / f));
    }
}

// The mode reads what a file is, not its name; a format it does not read
// is named with those it does, in the chosen language.
TEST_F(Assist, PhotographsAreReadByTheirContentAndOtherFormatsNamed)
{
    eclipse::TMeasureState& m = eclipse::MeasureState();
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("moon.jpg"), folder + QStringLiteral("moon.picture")));
    EXPECT_EQ(eclipse::LoadAnyPicture(folder + QStringLiteral("moon.picture")), std::make_pair(1600, 1200));
    EXPECT_TRUE(m.IsJpeg);
    EXPECT_EQ(eclipse::LoadAnyPicture(folder + QStringLiteral("moon.fits")), std::make_pair(1600, 1200));
    EXPECT_FALSE(m.IsJpeg);
    ASSERT_TRUE(m.LinearPicture);
    // Shown reduced as libjpeg's scaled decoding would: 1600 / 3 rounds up.
    EXPECT_EQ(eclipse::ReducedPicture(m.LinearPicture->display, 3).size(), QSize(534, 400));
    QFile gif(folder + QStringLiteral("moon.gif"));
    ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
    gif.write("GIF89a and more");
    gif.close();
    for (int language : {1, 2}) {
        eclipse::Setup().Language = language;
        try {
            eclipse::LoadAnyPicture(gif.fileName());
            ADD_FAILURE() << "a GIF was read";
        } catch (const base::Fehler& e) {
            EXPECT_TRUE(e.Text().contains(gif.fileName())) << e.what();
            EXPECT_TRUE(e.Text().contains(language == 1 ? QStringLiteral("Kamera-RAW") : QStringLiteral("camera RAW")))
                << e.what();
        }
    }
}

TEST_F(Assist, APhotographIsDecodedAtFullSizeOnceAndAgainWhenItChanges)
{
    const photogen::SimParams t = Truth();
    Open(QStringLiteral("moon.jpg"), 4);
    const int before = eclipse::FullSizeDecodes();
    PlaceAt(t.moonX + 10, t.moonY, t.moonR);
    Step(KeyF);
    Step(KeyF); // again from the new position
    Step(Return);
    PlaceAt(t.umbraX, t.umbraY - 10, t.umbraR);
    Step(KeyF);
    EXPECT_TRUE(eclipse::MeasureState().Snaps[2].valid);
    EXPECT_EQ(eclipse::FullSizeDecodes(), before + 1);

    // The file replaced on the disk (another size): decoded anew.
    photogen::JpegOptions o;
    o.quality = 80;
    ASSERT_TRUE(photogen::WriteFile(folder + QStringLiteral("moon.jpg"), photogen::EncodeJpeg(photogen::RenderSim(t), o)));
    PlaceAt(t.umbraX, t.umbraY + 10, t.umbraR);
    Step(KeyF);
    EXPECT_TRUE(eclipse::MeasureState().Snaps[2].valid);
    EXPECT_EQ(eclipse::FullSizeDecodes(), before + 2);
}

TEST_F(Assist, UnderATightMemoryLimitOnlyTheBandOfTheEdgesIsDecoded)
{
    const photogen::SimParams t = Truth();
    const auto fits = [&] {
        Open(QStringLiteral("moon.jpg"), 4);
        eclipse::TMeasureState& m = eclipse::MeasureState();
        PlaceAt(t.moonX + 10, t.moonY - 6, t.moonR + 5);
        Step(KeyF);
        Step(Return);
        PlaceAt(t.umbraX - 8, t.umbraY, t.umbraR);
        Step(KeyF);
        return std::pair{m.Snaps[1], m.Snaps[2]};
    };
    const auto [moon, umbra] = fits();
    ASSERT_TRUE(moon.valid && umbra.valid);
    // The whole photograph (7.7 MB) does not fit beside the picture shown;
    // the Moon's rows with the fit's reach (about 6 MB) do.
    eclipse::ReleaseFullSizePixels();
    photo::TJpegPicture::SetMemoryLimit(6500000);
    const int before = eclipse::FullSizeDecodes();
    const auto [bandMoon, bandUmbra] = fits();
    photo::TJpegPicture::SetMemoryLimit(0);
    ASSERT_TRUE(bandMoon.valid && bandUmbra.valid);
    EXPECT_EQ(eclipse::FullSizeDecodes(), before + 1); // the umbra's edge lies inside the Moon's band
    // The same pixels, in coordinates shifted by the band: the same fits
    // but for rounding, which may move a coarse edge point by a sample and
    // the fit by a hundredth of a pixel.
    EXPECT_NEAR(bandMoon.fit.circle.x, moon.fit.circle.x, 0.05);
    EXPECT_NEAR(bandMoon.fit.circle.y, moon.fit.circle.y, 0.05);
    EXPECT_NEAR(bandMoon.fit.circle.r, moon.fit.circle.r, 0.05);
    EXPECT_NEAR(bandUmbra.fit.circle.y, umbra.fit.circle.y, 0.05);
    EXPECT_NEAR(bandUmbra.fit.circle.r, umbra.fit.circle.r, 0.05);
}

TEST_F(Assist, AFailedFitLeavesTheCircleAndSaysWhyUntilTheNextKey)
{
    Open(QStringLiteral("moon.jpg"), 4);
    eclipse::TMeasureState& m = eclipse::MeasureState();
    // In the empty sky of the corner: no edge within reach.
    PlaceAt(150, 150, 60);
    Step(PageUp);
    Step(PageDown); // the screen as the circle keys leave it
    const QImage before = kern::S().Canvas.copy();
    const eclipse::Circle circle{m.CircleX, m.CircleY, m.CircleR};

    const eclipse::SnapOutcome english = eclipse::SnapCurrentCircle();
    EXPECT_FALSE(english.ok);
    EXPECT_TRUE(english.message.startsWith(QStringLiteral("f: ")) && english.message.contains(QStringLiteral("edge")))
        << english.message.toStdString();
    // How close the circle must be: 24 px of the photograph, 6 of the
    // picture shown at 1/4.
    EXPECT_TRUE(english.message.contains(QStringLiteral("\nthe edge must lie within 6 pixels of the picture (24 of the photograph)")))
        << english.message.toStdString();
    eclipse::Setup().Language = 1;
    const eclipse::SnapOutcome german = eclipse::SnapCurrentCircle();
    EXPECT_TRUE(german.message.contains(QStringLiteral("Rand"))) << german.message.toStdString();
    eclipse::Setup().Language = 2;

    Step(KeyF);
    EXPECT_EQ(m.CircleX, circle.x);
    EXPECT_EQ(m.CircleY, circle.y);
    EXPECT_EQ(m.CircleR, circle.r);
    EXPECT_FALSE(m.Snaps[1].valid);
    EXPECT_EQ(m.CircleCount, 0);
    EXPECT_NE(kern::S().Canvas, before); // the line is shown
    Step(Plus);
    EXPECT_EQ(kern::S().Canvas, before); // and gone with the next key
}

QList<QByteArray> CsvLines(const QString& path)
{
    QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.endsWith('\n'));
    bytes.chop(1);
    return bytes.split('\n');
}

TEST_F(Assist, EachEvaluationAppendsACsvRowBesideTheResultsFile)
{
    const photogen::SimParams t = Truth();
    Open(QStringLiteral("moon.jpg"), 4);
    eclipse::TMeasureState& m = eclipse::MeasureState();
    PlaceAt(t.moonX - 9, t.moonY + 7, t.moonR);
    Step(KeyF);
    ASSERT_TRUE(m.Snaps[1].valid);
    const fitting::EdgeCircle moon = m.Snaps[1].fit;
    Step(Return);
    PlaceAt(t.umbraX, t.umbraY, t.umbraR); // the umbra by hand
    Step(Return);
    ASSERT_TRUE(m.Evaluated);
    const eclipse::Circle umbra = m.Circles[2];
    // Below the results the screen names the files written: text where the
    // block leaves the screen black.
    const int c = kern::S().CharHeight + 2;
    int lit = 0;
    for (int y = 50 + 10 * c; y < 50 + 11 * c; ++y) // text ends at its y
        for (int x = 0; x < kern::S().Canvas.width(); ++x)
            lit += (kern::S().Canvas.pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 100);

    // The results block as without the mode: from the rounded circles.
    const QByteArray results = ReadAll(folder + QStringLiteral("eclipse.txt"));
    EXPECT_TRUE(results.contains(
        QStringLiteral("the moon: x:%1, y:%2, r:%3").arg(m.Circles[1].x * 4).arg(m.Circles[1].y * 4).arg(m.Circles[1].r * 4).toLatin1()));

    const QString csv = folder + QStringLiteral("eclipse.csv");
    QList<QByteArray> lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray::fromStdString(record::CsvHeader()));
    const QList<QByteArray> f = lines[1].split(',');
    ASSERT_EQ(f.size(), 29);
    EXPECT_EQ(f[0], (folder + QStringLiteral("moon.jpg")).toUtf8());
    EXPECT_EQ(f[1], "hand"); // the umbra was not fitted
    EXPECT_EQ(f[2] + "x" + f[3], "1600x1200");
    // The snapped Moon: sub-pixel values with deviations, arc and points.
    EXPECT_NEAR(f[4].toDouble(), moon.circle.x, 1e-4);
    EXPECT_NEAR(f[6].toDouble(), moon.circle.r, 1e-4);
    EXPECT_NEAR(f[9].toDouble(), moon.Sd(2), 1e-4);
    EXPECT_GT(f[9].toDouble(), 0.0);
    EXPECT_EQ(f[11].toInt(), moon.Points());
    // The umbra by hand: the integer circle as the results block has it,
    // no deviations; nor for what follows from it.
    EXPECT_EQ(f[12], QByteArray::number(umbra.x * 4));
    EXPECT_EQ(f[13], QByteArray::number(umbra.y * 4));
    EXPECT_EQ(f[14], QByteArray::number(umbra.r * 4));
    for (int i : {15, 16, 17, 18, 19, 21, 23, 25, 27})
        EXPECT_EQ(f[i], "") << "column " << i;
    EXPECT_NEAR(f[20].toDouble(), umbra.r * 4 / moon.circle.r, 1e-6);
    const double distance = 1 / ((f[20].toDouble() + 1) * (16.85 / 60 * M_PI / 180));
    EXPECT_NEAR(f[26].toDouble(), distance, 1e-3);

    // The next measurement of the same run: one more row, no second header.
    eclipse::StartMeasurement();
    PlaceAt(t.moonX, t.moonY, t.moonR);
    Step(Return);
    PlaceAt(t.umbraX + 4, t.umbraY, t.umbraR);
    Step(KeyF);
    Step(Return);
    lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 3);
    const QList<QByteArray> g = lines[2].split(',');
    EXPECT_EQ(g[4], QByteArray::number(m.Circles[1].x * 4)); // the Moon by hand this time
    EXPECT_NE(g[17], "");                                     // the snapped umbra's deviation
    EXPECT_EQ(g[21], "");                                     // k's: the Moon had none

    // eclipse-measure --summary reads the file.
    measure::SummaryOptions s;
    s.files = {csv};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(measure::RunSummary(s, out, err), 0);
    std::fclose(out);
    std::fclose(err);
}

// A new run empties the results file; the CSV beside it is kept aside under
// the next free number and started anew, so the two describe the same run.
TEST_F(Assist, ANewRunKeepsTheEarlierCsvAsideAndStartsItAnew)
{
    const QString csv = folder + QStringLiteral("eclipse.csv");
    QList<QByteArray> rows;
    for (int run = 0; run < 3; ++run) {
        Open(QStringLiteral("moon.bmp"), 1);
        PlaceAt(800, 600, 350 + run);
        Step(Return);
        PlaceAt(1350, 80, 720);
        Step(Return);
        const QList<QByteArray> lines = CsvLines(csv);
        ASSERT_EQ(lines.size(), 2) << "run " << run;
        rows << lines[1];
    }
    // The earlier runs' files, each with its header and its one row.
    for (int n = 1; n <= 2; ++n) {
        const QList<QByteArray> kept = CsvLines(folder + QStringLiteral("eclipse-%1.csv").arg(n));
        ASSERT_EQ(kept.size(), 2);
        EXPECT_EQ(kept[0], QByteArray::fromStdString(record::CsvHeader()));
        EXPECT_EQ(kept[1], rows[n - 1]);
    }
    EXPECT_EQ(ReadAll(folder + QStringLiteral("eclipse.txt")).count("\r\n"), 12); // the header and one block
}

TEST_F(Assist, ACsvRowThatCannotBeWrittenIsReportedAndTheBlockStays)
{
    Open(QStringLiteral("moon.bmp"), 1);
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("eclipse.csv"))); // a folder where the file would go
    eclipse::TMeasureState& m = eclipse::MeasureState();
    PlaceAt(800, 600, 350);
    Step(Return);
    PlaceAt(1350, 80, 720);
    try {
        Step(Return);
        ADD_FAILURE() << "no error reported";
    } catch (const base::Fehler& e) {
        EXPECT_TRUE(e.Text().contains(folder + QStringLiteral("eclipse.csv"))) << e.Text().toStdString();
    }
    EXPECT_TRUE(m.Evaluated);
    EXPECT_EQ(ReadAll(folder + QStringLiteral("eclipse.txt")).count("\r\n"), 12);
}

TEST_F(Assist, WithoutTheModeFDoesNothingAndNoCsvIsWritten)
{
    eclipse::SetAssistMode(false);
    Open(QStringLiteral("moon.bmp"), 1);
    eclipse::TMeasureState& m = eclipse::MeasureState();
    PlaceAt(810, 590, 340);
    Step(Plus);
    const QImage before = kern::S().Canvas.copy();
    Step(KeyF);
    EXPECT_EQ(kern::S().Canvas, before);
    EXPECT_EQ(m.CircleX, 810);
    EXPECT_FALSE(m.Snaps[1].valid);
    Step(Return);
    PlaceAt(1350, 80, 720);
    Step(Return);
    EXPECT_TRUE(m.Evaluated);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("eclipse.csv")));
}

// The rows of the canvas with text of the hints' colour, as (first, last)
// of each run of such rows: one run per line of text.
std::vector<std::pair<int, int>> TextLines()
{
    const QImage& canvas = kern::S().Canvas;
    const QRgb red = kern::S().ColourTable[kern::LightRed];
    std::vector<std::pair<int, int>> lines;
    for (int y = 0; y < canvas.height(); ++y) {
        bool any = false;
        for (int x = 0; x < canvas.width() && !any; ++x)
            any = canvas.pixel(x, y) == red;
        if (!any)
            continue;
        if (!lines.empty() && lines.back().second == y - 1)
            lines.back().second = y;
        else
            lines.push_back({y, y});
    }
    return lines;
}

// The radius step (the * key) and the mouse: a click puts the centre, a
// wheel notch changes the radius by the step; without the mode Page Up is
// one pixel as ever, * does nothing and the mouse is not heard.
TEST_F(Assist, TheRadiusStepAndTheMouseOnlyInTheMode)
{
    Open(QStringLiteral("moon.bmp"), 1);
    eclipse::SetAssistMode(false);
    eclipse::TMeasureState& m = eclipse::MeasureState();
    m.CircleR = 150;
    Step('*');
    Step(PageUp);
    EXPECT_EQ(m.CircleR, 151);
    EXPECT_FALSE(console::PutPointer({console::PointerEvent::Click, 300, 200}));

    eclipse::SetAssistMode(true);
    const QImage before = kern::S().Canvas.copy();
    Step('*'); // 10
    EXPECT_NE(kern::S().Canvas, before); // the step is said
    Step(PageUp);
    EXPECT_EQ(m.CircleR, 161);
    Step('*'); // 100
    Step(PageDown);
    EXPECT_EQ(m.CircleR, 61);
    Step(PageDown); // never below one pixel
    EXPECT_EQ(m.CircleR, 1);
    Step('*'); // back to 1
    m.CircleR = 150;
    EXPECT_TRUE(console::PutPointer({console::PointerEvent::Click, 300, 200}));
    EXPECT_TRUE(console::PutPointer({console::PointerEvent::WheelUp, 300, 200}));
    EXPECT_TRUE(console::PutPointer({console::PointerEvent::WheelUp, 300, 200}));
    EXPECT_TRUE(console::PutPointer({console::PointerEvent::WheelDown, 300, 200}));
    // A click off the screen is no place for the centre.
    EXPECT_TRUE(console::PutPointer({console::PointerEvent::Click, -5, 200}));
    eclipse::MeasureStep();
    EXPECT_EQ(m.CircleX + m.PicX, 300);
    EXPECT_EQ(m.CircleY + m.PicY, 200);
    EXPECT_EQ(m.CircleR, 151);
}

TEST_F(Assist, TheKeyHintsNameFInBothLanguagesOnlyInTheMode)
{
    for (int language : {1, 2}) {
        SCOPED_TRACE(language);
        Open(QStringLiteral("moon.bmp"), 1);
        eclipse::Setup().Language = language;
        eclipse::SetAssistMode(false);
        Step(1); // F1
        const auto plain = TextLines();
        const QImage plainCanvas = kern::S().Canvas.copy();
        Step(Plus);
        eclipse::SetAssistMode(true);
        Step(1);
        const auto assist = TextLines();
        // Three more lines (f, *, the mouse), below the step width's: the
        // title, its underline (two runs of rows), the four arrows, + and -
        // keep their pixels. (The hints page leaves the last column alone.)
        ASSERT_EQ(assist.size(), plain.size() + 3);
        ASSERT_GT(plain.size(), 9u);
        const QImage now = kern::S().Canvas;
        int firstDifferent = -1;
        for (int y = 0; y < now.height() && firstDifferent < 0; ++y)
            for (int x = 0; x < kern::MaxX(); ++x)
                if (now.pixel(x, y) != plainCanvas.pixel(x, y)) {
                    firstDifferent = y;
                    break;
                }
        EXPECT_GT(firstDifferent, plain[8].second);
        Step(Plus);
    }
}

// --flat with --assist: a flat that cannot serve is refused with its path
// and why (the program then does not start); a full Moon is taken.
TEST(AssistFlat, AFlatThatCannotServeIsRefusedWithWhy)
{
    QTemporaryDir dir;
    const photogen::SimParams p = photogen::RandomPhysicalSim(3, 800, 600);
    const QString eclipsed = dir.filePath(QStringLiteral("eclipsed.jpg")), full = dir.filePath(QStringLiteral("full.jpg"));
    ASSERT_TRUE(photogen::WriteFile(eclipsed, photogen::EncodeJpeg(photogen::RenderSim(p))));
    ASSERT_TRUE(photogen::WriteFile(full, photogen::EncodeJpeg(photogen::RenderSim(photogen::FlatOf(p)))));
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    EXPECT_TRUE(eclipse::SetAssistFlat(missing).startsWith(QStringLiteral("cannot use \"%1\" as the flat: ").arg(missing)));
    EXPECT_TRUE(eclipse::SetAssistFlat(eclipsed).contains(QStringLiteral("the Moon is in the shadow there")));
    EXPECT_EQ(eclipse::SetAssistFlat(full), QString());
    EXPECT_EQ(eclipse::SetAssistFlat(QString()), QString()); // none again, for the tests after
}

TEST(AssistCsvPath, TheResultsFilesNameWithCsvInPlaceOfItsExtension)
{
    const struct {
        const char* results;
        const char* csv;
    } cases[] = {
        {"/a/eclipse.txt", "/a/eclipse.csv"},
        {"/a/night.2026.txt", "/a/night.2026.csv"},
        {"/a.b/results", "/a.b/results.csv"},
        {"/a/.hidden", "/a/.hidden.csv"},
        {"/a/old.csv", "/a/old.csv.csv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eclipse::AssistCsvPath(QString::fromLatin1(c.results)), QString::fromLatin1(c.csv));
}

} // namespace
