// A night summed up: results files of both languages, CSV files, damaged
// blocks, the means, the corrected distance and the plot.
#include "Auswertung.h"
#include "Cp1252.h"
#include "MeasureCommand.h"
#include "MeasureState.h"
#include "NightSky.h"
#include "NightTrack.h"
#include "Track.h"
#include "Measure.h"
#include "Ephemeris.h"
#include "Summary.h"
#include "Texte.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using eclipse::Circle;

const long double Arcmin = std::numbers::pi_v<long double> / (180 * 60);

// A results block as the interactive program writes it (CR LF, Windows-1252).
QByteArray Block(int language, const QString& picture, Circle moon, Circle shadow, long double moonRadiusArcmin)
{
    QByteArray out;
    for (const QString& line : eclipse::ComposeBlock(language, picture, moon, shadow, 1, moonRadiusArcmin * Arcmin, 0))
        out += cp1252::Encode(line) + "\r\n";
    return out;
}

const QByteArray Header = "Position of the shadow (rho',theta',x',y') on the moon\r\n";

std::string Fixed(double v, int digits)
{
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, digits);
    return std::string(b, r.ptr);
}

class Night : public ::testing::Test {
protected:
    void SetUp() override
    {
        eclipse::ResetSetup();
        eclipse::SetTexts();
    }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    int Run(const measure::SummaryOptions& o, std::string& out, std::string& err)
    {
        char *ob = nullptr, *eb = nullptr;
        std::size_t os = 0, es = 0;
        std::FILE* o1 = open_memstream(&ob, &os);
        std::FILE* e1 = open_memstream(&eb, &es);
        const int code = measure::RunSummary(o, o1, e1);
        std::fclose(o1);
        std::fclose(e1);
        out.assign(ob, os);
        err.assign(eb, es);
        std::free(ob);
        std::free(eb);
        return code;
    }
    QTemporaryDir dir;
};

TEST_F(Night, ResultsFilesOfBothLanguagesWithSeveralRunsAreRead)
{
    // Two runs appended to one file in each language.
    const QString english = Write(QStringLiteral("eclipse.txt"),
                                  Header + Block(2, QStringLiteral("/photos/a.jpg"), {2984, 2000, 1000}, {2984, 0, 2500}, 16.85L) +
                                      Header + Block(2, QStringLiteral("/photos/b.jpg"), {3000, 2000, 1000}, {3500, -300, 2600}, 16.85L));
    const QString german = Write(QStringLiteral("ergebnis.txt"),
                                 Header + Block(1, QString::fromUtf16(u"/fotos/M\u00f6nd c.jpg"), {100, 100, 200}, {-300, -350, 540}, 16.5L) +
                                     Header + Block(1, QStringLiteral("/fotos/d.jpg"), {100, 100, 200}, {-250, -350, 550}, 16.5L));
    std::vector<measure::NightRow> rows;
    std::vector<measure::ReadProblem> problems;
    measure::ReadNightFile(english, rows, problems);
    measure::ReadNightFile(german, rows, problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_DOUBLE_EQ(*rows[3].k, 2.75);
    EXPECT_EQ(rows[0].picture, QStringLiteral("/photos/a.jpg"));
    EXPECT_DOUBLE_EQ(*rows[0].k, 2.5);
    EXPECT_DOUBLE_EQ(*rows[0].rho, 2.0);
    EXPECT_DOUBLE_EQ(*rows[0].thetaDeg, 90.0);
    EXPECT_DOUBLE_EQ(*rows[0].distance, 58.3);
    EXPECT_DOUBLE_EQ(*rows[1].k, 2.6);
    EXPECT_EQ(rows[2].picture, QString::fromUtf16(u"/fotos/M\u00f6nd c.jpg"));
    EXPECT_DOUBLE_EQ(*rows[2].k, 2.7);
    EXPECT_DOUBLE_EQ(*rows[2].umbraX, -300);
    EXPECT_FALSE(rows[2].kSd);
    EXPECT_EQ(rows[1].source, english + QStringLiteral(":14"));
}

TEST_F(Night, ADamagedBlockIsReportedWithItsLineAndTheRestIsSummedUp)
{
    QByteArray damaged = Block(2, QStringLiteral("/photos/b.jpg"), {3000, 2000, 1000}, {3500, -300, 2600}, 16.85L);
    damaged.replace("rho':", "rh0:");
    const QString path = Write(QStringLiteral("eclipse.txt"),
                               Header + Block(2, QStringLiteral("/photos/a.jpg"), {2984, 2000, 1000}, {2984, 0, 2500}, 16.85L) +
                                   damaged + Block(2, QStringLiteral("/photos/c.jpg"), {2984, 2000, 1000}, {2984, 0, 2700}, 16.85L));
    const QString foreign = Write(QStringLiteral("notes.txt"), "shopping list\r\nmilk\r\n");
    measure::SummaryOptions o;
    o.files = {path, foreign};
    std::string out, err;
    EXPECT_EQ(Run(o, out, err), 1);
    EXPECT_NE(err.find(path.toStdString() + ", line 16: expected \"rho':\" and a number; skipped"), std::string::npos) << err;
    EXPECT_NE(err.find(foreign.toStdString() + ", line 1: expected the header line of a results file"), std::string::npos)
        << err;
    EXPECT_NE(out.find("2 measurements read, 2 in the means."), std::string::npos) << out;
    // k 2.5 and 2.7, no deviations: the plain mean, its standard error.
    const double se = std::sqrt(((2.5 - 2.6) * (2.5 - 2.6) + (2.7 - 2.6) * (2.7 - 2.6)) / 1) / std::sqrt(2.0);
    EXPECT_NE(out.find("k                    2.60000 +- " + Fixed(se, 5) + " (plain mean"), std::string::npos) << out;
}

TEST_F(Night, CsvFilesAreWeightedAndTheCorrectedDistanceMatchesAHandComputation)
{
    const std::string header = record::CsvHeader();
    const QByteArray csv = QByteArray::fromStdString(header) +
        "\n/n/1.jpg,ok,6000,4000,3000,2000,1000,0.01,0.01,0.01,200,800,3000,-500,2700,1,1,1,40,500,2.700000,0.010000,"
        "2.500000,0.002000,90.0000,0.0100,,,2025-09-07T20:31:05+02:00\n"
        "/n/2.jpg,ok,6000,4000,3000,2000,1000,0.01,0.01,0.01,200,800,3400,-400,2720,1,1,1,40,500,2.720000,0.020000,"
        "2.580000,0.002000,81.0000,0.0100,,,2025-09-07T20:41:05+02:00\n"
        "/n/3.jpg,no Moon found,6000,4000,,,,,,,,,,,,,,,,,,,,,,,,,\n";
    const QString path = Write(QStringLiteral("night.csv"), csv);
    measure::SummaryOptions o;
    o.files = {path};
    o.sunRadiusArcmin = 16.0;
    o.enlargementPercent = 2.0;
    o.moonRadiusArcmin = 15.5;
    o.csvOut = dir.filePath(QStringLiteral("out.csv"));
    std::string out, err;
    EXPECT_EQ(Run(o, out, err), 0) << err;
    // Weighted: 1/0.01^2 and 1/0.02^2.
    const double w1 = 10000, w2 = 2500, mean = (2.7 * w1 + 2.72 * w2) / (w1 + w2);
    EXPECT_NE(out.find("k                    " + Fixed(mean, 5) + " +- " + Fixed(1 / std::sqrt(w1 + w2), 5) +
                       " (weighted mean"), std::string::npos) << out;
    // k a = (1 + E/100)(0.998340 p + 8.794" - s), in arcminutes, solved for
    // the Moon's parallax p; distance 1 / sin p.
    const double p = (2.7 * 15.5 / 1.02 - 8.794 / 60 + 16.0) / 0.998340;
    const double expected = 1 / std::sin(p / 60 * std::numbers::pi / 180);
    EXPECT_NEAR(measure::CorrectedDistance(2.7, 15.5, 16.0, 2.0), expected, 1e-9);
    EXPECT_NEAR(expected, 60.4, 0.5);
    EXPECT_NE(out.find("corrected " + Fixed(expected, 2)), std::string::npos) << out;
    // The plain distance from the given angular radius, beside it.
    EXPECT_NE(out.find("distance " + Fixed(1 / (3.7 * 15.5 / 60 * std::numbers::pi / 180), 2)), std::string::npos) << out;
    // The written CSV has the same columns, a row per measurement.
    QFile written(o.csvOut);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].toStdString(), header);
    EXPECT_EQ(lines[1].count(','), 28);
    EXPECT_TRUE(lines[1].startsWith("/n/1.jpg,ok,"));
    EXPECT_TRUE(lines[1].endsWith(",2025-09-07T20:31:05+02:00"));
}

TEST_F(Night, ThePathsLeastDistanceAndThePlot)
{
    // Points on the line y' = 0.5: least distance 0.5.
    const auto line = measure::FitPath({{-1.0, 0.5}, {0.0, 0.5}, {2.0, 0.5}});
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->leastDistance, 0.5, 1e-12);
    const auto slanted = measure::FitPath({{0.0, 1.0}, {1.0, 0.0}});
    ASSERT_TRUE(slanted);
    EXPECT_NEAR(slanted->leastDistance, std::sqrt(0.5), 1e-12);
    EXPECT_FALSE(measure::FitPath({{1.0, 1.0}}));

    const QString path = Write(QStringLiteral("eclipse.txt"),
                               Header + Block(2, QStringLiteral("/p/a.jpg"), {3000, 2000, 1000}, {2000, 0, 2600}, 16.85L) +
                                   Block(2, QStringLiteral("/p/b.jpg"), {3000, 2000, 1000}, {2500, -100, 2620}, 16.85L) +
                                   Block(2, QStringLiteral("/p/c.jpg"), {3000, 2000, 1000}, {3000, -200, 2610}, 16.85L));
    measure::SummaryOptions o;
    o.files = {path};
    o.plotOut = dir.filePath(QStringLiteral("night.svg"));
    std::string out, err;
    ASSERT_EQ(Run(o, out, err), 0) << err;
    QSvgRenderer renderer(o.plotOut);
    EXPECT_TRUE(renderer.isValid());
    QFile svg(o.plotOut);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(svg.readAll());
    for (const char* part : {"Shadow's centre relative to the Moon's", "Ratio of the radii k per measurement",
                             "Shadow's track relative to the Moon", "least distance from the Moon's centre",
                             "x' (Moon radii, right)", "mean k", "Corrected distance per measurement"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(part).toHtmlEscaped()) || text.contains(QLatin1String(part)))
            << part;
    // An SVG into a missing folder: the reason and exit code 1.
    o.plotOut = dir.filePath(QStringLiteral("missing/night.svg"));
    EXPECT_EQ(Run(o, out, err), 1);
    EXPECT_NE(err.find("cannot write"), std::string::npos);
}

// A CSV row in eclipse-measure's columns: k with its deviation, the shadow's
// place, a time (or none).
QByteArray CsvRow(const char* picture, const char* status, double k, const char* kSd, const char* time,
                  double moonX = 3000, double umbraX = 3000)
{
    return QByteArray(picture) + "," + status + ",6000,4000," + QByteArray::number(moonX, 'f', 4) +
           ",2000.0000,1000.0000,0.01,0.01,0.01,200,800," + QByteArray::number(umbraX, 'f', 4) + ",-500.0000," +
           QByteArray::number(k * 1000, 'f', 4) + ",1,1,1,40,500," + QByteArray::number(k, 'f', 6) + "," + kSd +
           ",2.500000,0.002000,90.0000,0.0100,,," + time + "\n";
}

double After(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label << " in " << text;
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + label.size(), nullptr);
}

// Errors shared by every photograph (the typed Moon's radius, E) do not
// average away: the night's systematic part is the same for one photograph
// and for seven, and it is the propagated shared error.
TEST_F(Night, SharedErrorsDoNotAverageAway)
{
    const auto systematic = [&](int photographs) {
        QByteArray csv = QByteArray::fromStdString(record::CsvHeader()) + "\n";
        for (int i = 0; i < photographs; ++i)
            csv += CsvRow(QByteArray("/n/") + QByteArray::number(i) + ".jpg", "ok", 2.7, "0.010000", "");
        measure::SummaryOptions o;
        o.files = {Write(QStringLiteral("shared%1.csv").arg(photographs), csv)};
        o.moonRadiusArcmin = 15.5;
        o.moonRadiusSdArcmin = 0.17;
        o.sunRadiusArcmin = 16.0;
        std::string out, err;
        EXPECT_EQ(Run(o, out, err), 0) << err;
        const std::size_t at = out.find("(statistical) +- ");
        EXPECT_NE(at, std::string::npos) << out;
        return std::strtod(out.c_str() + at + 17, nullptr);
    };
    // By hand: the distance's slopes in a and E, times 0.17' and 0.5 points.
    const auto d = [](double a, double e) {
        const double p = (2.7 * a / (1 + e / 100) - 8.794 / 60 + 16.0) / 0.998340;
        return 1 / std::sin(p / 60 * std::numbers::pi / 180);
    };
    const double byA = (d(15.5 + 1e-4, 2) - d(15.5 - 1e-4, 2)) / 2e-4 * 0.17;
    const double byE = (d(15.5, 2 + 1e-4) - d(15.5, 2 - 1e-4)) / 2e-4 * 0.5;
    const double expected = std::hypot(byA, byE);
    EXPECT_NEAR(systematic(1), expected, 0.0015);
    EXPECT_NEAR(systematic(7), expected, 0.0015);
}

// One --assist run writes a results file and a CSV with the same
// measurements; read together they count once. Rows of circles placed by
// hand are averaged apart and leave the fitted ones weighted; the summary's
// CSV keeps every column it read.
TEST_F(Night, OneRunsResultsAndCsvCountOnceAndHandRowsStayApart)
{
    const QString results =
        Write(QStringLiteral("eclipse.txt"), Header + Block(2, QStringLiteral("/n/a.jpg"), {3000, 2000, 1000}, {3000, -500, 2700}, 15.5L));
    const QByteArray rows = CsvRow("/n/a.jpg", "ok", 2.7, "0.010000", "", 3001.2, 2998.9) +
                            CsvRow("/n/b.jpg", "ok", 2.72, "0.020000", "") +
                            CsvRow("/n/c.jpg", "hand", 2.9, "", "");
    const QString csv = Write(QStringLiteral("eclipse.csv"), QByteArray::fromStdString(record::CsvHeader()) + "\n" + rows);
    measure::SummaryOptions o;
    o.files = {results, csv};
    o.csvOut = dir.filePath(QStringLiteral("all.csv"));
    std::string out, err;
    EXPECT_EQ(Run(o, out, err), 0) << err;
    EXPECT_NE(out.find("4 measurements read, 2 in the means, 1 measurement by hand apart."), std::string::npos) << out;
    EXPECT_NE(out.find("1 measurement was found both in a results file and in the CSV beside it: counted once."),
              std::string::npos) << out;
    const double w1 = 10000, w2 = 2500;
    EXPECT_NE(out.find("k                    " + Fixed((2.7 * w1 + 2.72 * w2) / (w1 + w2), 5) + " +- " +
                       Fixed(1 / std::sqrt(w1 + w2), 5) + " (weighted mean"),
              std::string::npos) << out;
    EXPECT_NE(out.find("k (by hand)          2.90000"), std::string::npos) << out;
    EXPECT_NE(out.find("[circles placed by hand: averaged apart]"), std::string::npos) << out;
    QFile written(o.csvOut);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray::fromStdString(record::CsvHeader()) + "\n" + rows);
}

// With capture times the ephemeris gives a and s and the answer: a night
// whose k is what the sky's geometry makes it comes out at the ephemeris's
// distance; with the ephemeris off and the same radii typed, the same.
TEST_F(Night, TheEphemerisGivesTheRadiiAndTheAnswerKey)
{
    const std::int64_t t0 = 1637312520; // 2021-11-19 09:02:00 UTC
    QByteArray csv = QByteArray::fromStdString(record::CsvHeader()) + "\n";
    double aSum = 0, sSum = 0, kSum = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t t = t0 + 600 * i;
        const sky::Sky s = sky::At(sky::JulianDay(t));
        const double k = sky::UmbraRadiusArcmin(s.moonParallaxArcmin, s.sunParallaxArcmin, s.sunRadiusArcmin, 2) /
                         s.moonRadiusArcmin;
        aSum += s.moonRadiusArcmin;
        sSum += s.sunRadiusArcmin;
        kSum += k;
        // The camera's clock an hour ahead of UTC, with its offset.
        const QByteArray time = QDateTime::fromSecsSinceEpoch(t + 3600, QTimeZone::utc())
                                    .toString(Qt::ISODateWithMs).left(19).toLatin1() + "+01:00";
        csv += CsvRow(QByteArray("/n/e") + QByteArray::number(i) + ".jpg", "ok", k, "0.001000", time);
    }
    measure::SummaryOptions o;
    o.files = {Write(QStringLiteral("night.csv"), csv)};
    o.plotOut = dir.filePath(QStringLiteral("night.svg"));
    std::string out, err;
    EXPECT_EQ(Run(o, out, err), 0) << err;
    EXPECT_NE(out.find("geocentric, from the ephemeris"), std::string::npos) << out;
    const double measured = After(out, "corrected distance   ");
    const double ephemeris = After(out, "ephemeris distance   ");
    EXPECT_NEAR(measured, ephemeris, 0.002 * ephemeris) << out;
    EXPECT_NE(out.find("ephemeris " + Fixed(sky::At(sky::JulianDay(t0)).MoonDistanceEarthRadii(), 2)), std::string::npos)
        << out;
    EXPECT_NE(out.find("photographs turned by"), std::string::npos) << out;

    // The ephemeris off, the same (mean) radii typed: the same distance.
    o.ephemeris = false;
    o.moonRadiusArcmin = aSum / 3;
    o.sunRadiusArcmin = sSum / 3;
    o.plotOut.clear();
    EXPECT_EQ(Run(o, out, err), 0) << err;
    EXPECT_NEAR(After(out, "corrected distance   "), measured, 0.01); // pi_s then the mean 8.794"
    EXPECT_EQ(out.find("ephemeris"), std::string::npos) << out;

    // A radius typed at a site is topocentric: Honolulu saw this eclipse
    // around its midnight with the Moon high, nearer by most of an Earth
    // radius, so the geocentric radius is smaller (by less than 1/60).
    o.ephemeris = true;
    o.site = std::array<double, 3>{21.3, -157.9, 0};
    const double typed = *o.moonRadiusArcmin;
    EXPECT_EQ(Run(o, out, err), 0) << err;
    const double geocentric = After(out, "\n  a ");
    EXPECT_LT(geocentric, typed - 0.005) << out;
    EXPECT_GT(geocentric, typed * (1 - 1 / 60.0)) << out;
    EXPECT_NE(out.find("typed at the site, made geocentric"), std::string::npos) << out;
    o.site.reset();
    o.ephemeris = false;

    // --sun-radius without any way to the Moon's radius: an error.
    o.moonRadiusArcmin.reset();
    EXPECT_EQ(Run(o, out, err), 1);
    EXPECT_NE(err.find("cannot correct the distance"), std::string::npos) << err;
    (void)kSum;
}

// A CSV written again by R's write.csv: names quoted, a first column of row
// names, NA for empty fields. Read as the original.
TEST_F(Night, ACsvWrittenAgainByRIsRead)
{
    QByteArray r = "\"\"";
    for (const QString& name : QString::fromStdString(record::CsvHeader()).split(u','))
        r += ",\"" + name.toLatin1() + "\"";
    r += "\n\"1\",\"/n/a.jpg\",\"ok\",6000,4000,3000,2000,1000,0.01,0.01,0.01,200,800,3000,-500,2700,1,1,1,40,500,2.7,"
         "0.01,2.5,0.002,90,0.01,NA,NA,NA\n";
    std::vector<measure::NightRow> rows;
    std::vector<measure::ReadProblem> problems;
    measure::ReadNightFile(Write(QStringLiteral("from-r.csv"), r), rows, problems);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].expected.toStdString());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].picture, QStringLiteral("/n/a.jpg"));
    EXPECT_DOUBLE_EQ(*rows[0].k, 2.7);
    EXPECT_FALSE(rows[0].distance);
    EXPECT_TRUE(rows[0].time.isEmpty());
}

TEST(NightSky, CaptureTimesInUtcAndTheNightsOrientation)
{
    const auto utc = measure::JulianDayOf(QStringLiteral("2021-11-19T09:02:00Z"), std::nullopt);
    ASSERT_TRUE(utc);
    EXPECT_DOUBLE_EQ(*utc, sky::JulianDay(1637312520));
    EXPECT_DOUBLE_EQ(*measure::JulianDayOf(QStringLiteral("2021-11-19T10:02:00+01:00"), std::nullopt), *utc);
    EXPECT_DOUBLE_EQ(*measure::JulianDayOf(QStringLiteral("2021-11-19T04:02:00"), -5.0), *utc);
    EXPECT_FALSE(measure::JulianDayOf(QStringLiteral("2021-11-19T04:02:00"), std::nullopt));
    EXPECT_FALSE(measure::JulianDayOf(QString(), 1.0));

    // Due north on the sky is up with no turn; with east to the left,
    // position angle 90 is to the left.
    EXPECT_NEAR(measure::SkyVector(2, 0).second, 2, 1e-12);
    EXPECT_NEAR(measure::SkyVector(2, 90).first, -2, 1e-12);
    // Places turned by 37 degrees, then also mirrored: both found.
    const std::vector<std::pair<double, double>> sky = {{-2.0, 1.0}, {-1.0, 1.4}, {0.0, 1.6}, {1.0, 1.5}};
    for (bool mirror : {false, true}) {
        measure::Orientation truth;
        truth.mirrored = mirror;
        truth.rotationDeg = 37;
        std::vector<std::pair<double, double>> photo;
        for (const auto& v : sky)
            photo.push_back(truth.Turn(v));
        const measure::Orientation found = measure::FitOrientation(photo, sky);
        EXPECT_EQ(found.mirrored, mirror);
        EXPECT_NEAR(found.rotationDeg, 37, 1e-9);
        for (double r : found.residuals)
            EXPECT_LT(r, 1e-9);
    }
}

} // namespace

namespace {

// The shadow's places of a real night (2021-11-19 from 07:30 UTC, twelve
// photographs 15 minutes apart, by the ephemeris), drawn into frames by
// `frame` (from the sky's north up, east left, y upwards, to the frame's
// x right, y upwards, at that Julian day): the Moon fixed, the umbra with k
// 2.63, both circles good to a fifth of a pixel.
struct DrawnNight {
    static constexpr double K = 2.63;
    std::vector<double> days;
    std::vector<fitting::EdgeCircle> moons, umbrae;
    // The track through them, each frame turned by `turn` (none: as drawn).
    fitting::Track Fit(fitting::TrackShape shape,
                       const std::function<std::array<double, 4>(double day)>& turn = nullptr) const
    {
        std::vector<fitting::TrackPhoto> photos;
        for (std::size_t i = 0; i < days.size(); ++i) {
            photos.push_back({days[i] * 24, &moons[i], &umbrae[i]});
            if (turn)
                photos.back().turn = turn(days[i]);
        }
        return fitting::FitTrack(photos, shape);
    }
};

DrawnNight DrawNight(const std::function<std::pair<double, double>(double day, double skyX, double skyY)>& frame)
{
    const double moonR = 400;
    const double first =
        sky::JulianDay(QDateTime::fromString(QStringLiteral("2021-11-19T07:30:00Z"), Qt::ISODate).toSecsSinceEpoch());
    DrawnNight night;
    for (int i = 0; i < 12; ++i) {
        night.days.push_back(first + i * 15.0 / 1440);
        const sky::Sky s = sky::At(night.days.back());
        const double pa = s.shadowPaDeg * std::numbers::pi / 180;
        const auto [x, y] = frame(night.days.back(), -s.shadowRho * std::sin(pa), s.shadowRho * std::cos(pa));
        fitting::EdgeCircle moon, umbra;
        moon.ok = umbra.ok = true;
        moon.circle = {800, 600, moonR};
        moon.covariance = Eigen::Matrix3d::Identity() * 0.04;
        umbra.circle = {800 + x * moonR, 600 - y * moonR, DrawnNight::K * moonR};
        umbra.covariance = Eigen::Matrix3d::Identity() * 0.04;
        night.moons.push_back(moon);
        night.umbrae.push_back(umbra);
    }
    return night;
}

std::pair<double, double> Turned(double angle, double x, double y)
{
    return {std::cos(angle) * x - std::sin(angle) * y, std::sin(angle) * x + std::cos(angle) * y};
}

} // namespace

// Drawn as an equatorial mount keeps the frames (north up at the Moon, the
// camera turned by 30 degrees): undone by EquatorialTurn the track is
// straight and gives k to its deviation; taken as mirrored, or left
// unturned, it is not straight; as a parabola it needs no turn.
TEST(NightTrack, AnEquatorialMountsFramesTurnedIntoOnePlaneGiveAStraightTrack)
{
    const DrawnNight night = DrawNight([](double, double x, double y) { return Turned(30 * std::numbers::pi / 180, x, y); });
    const double middle = night.days[6];
    const auto equatorial = [&](bool mirrored) {
        return [=](double day) { return measure::EquatorialTurn(day, middle, mirrored); };
    };
    const fitting::Track straight = night.Fit(fitting::TrackShape::Straight, equatorial(false));
    ASSERT_TRUE(straight.ok);
    EXPECT_LT(straight.chi2PerDof, 1.0);
    EXPECT_LT(std::fabs(straight.k - DrawnNight::K), 3 * straight.kSd);
    EXPECT_LT(straight.kSd, 0.001);
    const fitting::Track parabola = night.Fit(fitting::TrackShape::Parabola);
    ASSERT_TRUE(parabola.ok);
    EXPECT_LT(std::fabs(parabola.k - DrawnNight::K), 3 * parabola.kSd);
    EXPECT_GT(parabola.kSd, straight.kSd);
    EXPECT_GT(night.Fit(fitting::TrackShape::Straight, equatorial(true)).chi2PerDof, 10);
    EXPECT_GT(night.Fit(fitting::TrackShape::Straight).chi2PerDof, 4);
}

// The same night on a tripod in Denver: the frames kept level with the
// horizon (the zenith up: the frame's right and up axes are the zenith's
// direction, at position angle q, turned clockwise by a right angle and the
// zenith's direction itself), the camera turned by 10 degrees; north turns
// by tens of degrees over the night. AltAzimuthTurn makes the track
// straight again; the equatorial mount's turn does not.
TEST(NightTrack, FramesLevelWithTheHorizonTurnedByTheParallacticAngle)
{
    const double lat = 39.7, lon = -105.0;
    const DrawnNight night = DrawNight([&](double day, double x, double y) {
        const double q = sky::ParallacticAngleDeg(day, lat, lon) * std::numbers::pi / 180;
        const double levelX = x * std::cos(q) + y * std::sin(q), levelY = -x * std::sin(q) + y * std::cos(q);
        return Turned(10 * std::numbers::pi / 180, levelX, levelY);
    });
    const double middle = night.days[6];
    const fitting::Track level = night.Fit(fitting::TrackShape::Straight, [&](double day) {
        return measure::AltAzimuthTurn(day, middle, lat, lon);
    });
    ASSERT_TRUE(level.ok);
    EXPECT_LT(level.chi2PerDof, 1.0);
    EXPECT_LT(std::fabs(level.k - DrawnNight::K), 3 * level.kSd);
    EXPECT_LT(level.kSd, 0.001);
    EXPECT_GT(night.Fit(fitting::TrackShape::Straight, [&](double day) {
                       return measure::EquatorialTurn(day, middle, false);
                   }).chi2PerDof,
              100);
}
