// A night summed up: results files of both languages, CSV files, damaged
// blocks, the means, the corrected distance and the plot.
#include "Auswertung.h"
#include "Cp1252.h"
#include "MeasureCommand.h"
#include "MeasureState.h"
#include "Summary.h"
#include "Texte.h"

#include <QFile>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <charconv>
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
    // p = k a / (1 + E/100) + s - 8.794", in arcminutes; distance 1 / sin p.
    const double p = 2.7 * 15.5 / 1.02 + 16.0 - 8.794 / 60;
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
                             "least distance from the shadow's centre", "x' (Moon radii, right)", "mean k"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(part).toHtmlEscaped()) || text.contains(QLatin1String(part)))
            << part;
    // An SVG into a missing folder: the reason and exit code 1.
    o.plotOut = dir.filePath(QStringLiteral("missing/night.svg"));
    EXPECT_EQ(Run(o, out, err), 1);
    EXPECT_NE(err.find("cannot write"), std::string::npos);
}

} // namespace
