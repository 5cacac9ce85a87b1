/*
 * Turns the confirmed Moon and shadow circles into the shadow's position relative to the Moon and
 * an estimated distance, then puts them on the screen and into the results file. Compute does the
 * geometry, ComposeBlock turns it into text lines, and Evaluate draws and writes those lines side
 * by side. Evaluate works on the shared measurement state, so both circles must be stored there
 * and the results file created before it runs.
 */
#include "Auswertung.h"

#include "Fehler.h"

#include "KernGraf.h"
#include "Mathe.h"
#include "MeasureState.h"
#include "Texte.h"
#include "Zahlen.h"

#include <cmath>
#include <numbers>

namespace eclipse {

namespace {

QString Fmt(long double value, long double spec)
{
    return QString::fromStdString(zahlen::FormatNumber(value, spec));
}

// Text already longer than n comes back whole, so a long label shifts its value to the right
// rather than being cut.
QString PadLeft(const QString& text, int n) { return text.rightJustified(n, u' '); }

QString CircleNumbers(const Circle& c, int reduction)
{
    // The 64-bit factor widens the products, so a large coordinate times the reduction cannot
    // overflow 32 bits. With reduction 4, a picture x of 300 is written as 1200.
    const long long f = reduction;
    return QStringLiteral(" x:") + Fmt(static_cast<long double>(c.x * f), 3.0L) + QStringLiteral(", y:") +
           Fmt(static_cast<long double>(c.y * f), 3.0L) + QStringLiteral(", r:") +
           Fmt(static_cast<long double>(c.r * f), 3.0L);
}

struct Labels {
    QString shadow, ratio, distance;
};

Labels LabelsFor(int language)
{
    if (language == 1)
        return {QStringLiteral("Kernschatten:"), QString::fromUtf16(u"Radiusverhältnis:"),
                QStringLiteral("Entfernung zum Mond:")};
    return {QStringLiteral("the shadow:"), QStringLiteral("ratio of radii:"), QStringLiteral("distance to the moon:")};
}

// rho, x and y are in units of the Moon's radius, and k is the shadow's radius in the same unit.
struct Results {
    long double rho, thetaDegrees, x, y, k, distance;
};

Results Compute(const Circle& moon, const Circle& shadow, long double moonRadius, long double rotationAngle)
{
    constexpr long double pi = std::numbers::pi_v<long double>;
    constexpr long double twoPi = 6.283185307179586476925286766559L;
    const long double dx = static_cast<long double>(shadow.x) - moon.x;
    // Screen y grows downwards, so the difference is reversed to make a shadow above the Moon
    // positive. Moon (100, 200) with radius 50 and shadow centre (130, 160) give dx 30, dy 40 and
    // rho 50 / 50 = 1.
    const long double dy = static_cast<long double>(moon.y) - shadow.y;
    Results r{};
    r.rho = std::sqrt(dx * dx + dy * dy) / moon.r;
    long double theta = mathe::VectorAngle(dy, dx) + rotationAngle;
    // One turn at most is added or removed, so the sum must lie within a turn of the range;
    // exactly twoPi stays as it is.
    if (theta > twoPi)
        theta -= twoPi;
    else if (theta < 0)
        theta += twoPi;
    r.x = r.rho * std::cos(theta);
    r.y = r.rho * std::sin(theta);
    r.thetaDegrees = theta / (pi / 180.0L);
    r.k = static_cast<long double>(shadow.r) / moon.r;
    // Takes the radii of shadow and Moon together as one Earth radius, so the Moon's is 1 / (k +
    // 1); dividing by its angular radius gives the distance. For k = 2.6 and 0.0045 radians:
    // 0.2778 / 0.0045, about 61.7.
    r.distance = 1.0L / (r.k + 1.0L) / moonRadius;
    return r;
}

} // namespace

QStringList ComposeBlock(int language, const QString& picturePath, const Circle& moon, const Circle& shadow,
                         int reduction, long double moonRadius, long double rotationAngle)
{
    const Labels labels = LabelsFor(language);
    const QString* texts = Setup().Texts[language];
    const Results r = Compute(moon, shadow, moonRadius, rotationAngle);
    // Evaluate picks these lines by index, so their order and the two empty ones must stay in step
    // with it.
    return {
        picturePath,
        PadLeft(texts[14], 29) + QStringLiteral(":") + CircleNumbers(moon, reduction),
        PadLeft(labels.shadow, 30) + CircleNumbers(shadow, reduction),
        PadLeft(QStringLiteral("rho':"), 30) + Fmt(r.rho, 1.6L),
        PadLeft(texts[20] + QStringLiteral(":"), 30) + Fmt(r.thetaDegrees, 3.3L) + QChar(0xB0),
        PadLeft(QStringLiteral("x':"), 30) + Fmt(r.x, 1.6L),
        PadLeft(QStringLiteral("y':"), 30) + Fmt(r.y, 1.6L),
        QString(),
        PadLeft(labels.ratio, 30) + Fmt(r.k, 1.3L),
        PadLeft(labels.distance, 30) + Fmt(r.distance, 2.1L) + QStringLiteral(" RE"),
        QString(),
    };
}

void CreateResultsFile()
{
    TMeasureState& m = MeasureState();
    if (m.ResultsOpen)
        return;
    m.ResultsFile.Create(m.PicFolder + m.ResultsFileName, ResultsHeader);
    // Set only after Create has returned: if that throws, a later call tries again.
    m.ResultsOpen = true;
}

void Evaluate()
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    const int language = Setup().Language;
    const Labels labels = LabelsFor(language);
    const QStringList block = ComposeBlock(language, m.PicFolder + m.PicName, m.Circles[1], m.Circles[2],
                                           m.Reduction, m.MoonRadius, m.RotationAngle);
    const Results r = Compute(m.Circles[1], m.Circles[2], m.MoonRadius, m.RotationAngle);
    TResultsFile& file = m.ResultsFile;
    const int c = S().CharHeight + 2;

    try {
        // Inside the guard: a block that fails from its first byte on (the
        // header of an empty file included) is cut off as a whole.
        file.FollowPath();
        file.BeginBlock(ResultsHeader);
        SetBarColour(255, Black, Black);
        FillBar(0, 0, MaxX() + 1, MaxY() + 1);
        DrawText(20, 50, Text(19), White);

        DrawText(20, 50 + c, block[1], White);
        file.WriteLine(block[0]);
        file.WriteLine(block[1]);
        DrawText(20, 50 + 2 * c, block[2], White);
        file.WriteLine(block[2]);
        for (int line = 3; line <= 6; ++line) {
            DrawText(20, 50 + line * c, block[line], White);
            file.WriteLine(block[line]);
        }
        // The screen shows the ratio and distance without the padding of the file's lines, hence
        // the separate Compute result.
        DrawText(20, 50 + 7 * c, labels.ratio + Fmt(r.k, 1.3L), White);
        file.WriteLine(block[7]);
        file.WriteLine(block[8]);
        DrawText(20, 50 + 9 * c, labels.distance + Fmt(r.distance, 2.1L) + QStringLiteral(" RE"), White);
        file.WriteLine(block[9]);
        file.WriteLine(block[10]);
        DrawText(10, MaxY() - 5, Text(24), LightRed);
        // Still inside the guard, so a failure here also takes the block back out.
        file.ReopenForAppend();
    } catch (const base::Fehler& e) {
        // The file only ever holds whole blocks: a retry appends a clean one.
        const QString problem = file.RollBack();
        if (problem.isEmpty())
            throw;
        throw base::Fehler(e.Text() + QStringLiteral("; the incomplete block could not be removed: ") + problem);
    }
}

} // namespace eclipse
