#include "Summary.h"

#include "Cp1252.h"
#include "MeasureCommand.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgGenerator>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace measure {

namespace {

const QString Header = QStringLiteral("Position of the shadow (rho',theta',x',y') on the moon");

std::optional<double> Number(QString text)
{
    text = text.trimmed();
    const QByteArray bytes = text.toLatin1();
    double v = 0;
    const char* end = bytes.constData() + bytes.size();
    const auto r = std::from_chars(bytes.constData(), end, v);
    if (bytes.isEmpty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The file's lines, or empty with the problem recorded.
std::optional<QStringList> ReadLines(const QString& path, std::vector<ReadProblem>& problems)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        problems.push_back({path, 0, QStringLiteral("a readable file (%1)").arg(f.errorString())});
        return std::nullopt;
    }
    return cp1252::DecodeLines(f.readAll());
}

// The text after one of the labels, or empty when the line has none of them.
std::optional<QString> After(const QString& line, std::initializer_list<const char16_t*> labels)
{
    const QString t = line.trimmed();
    for (const char16_t* label : labels) {
        const QString l = QString::fromUtf16(label);
        if (t.startsWith(l))
            return t.mid(l.size());
    }
    return std::nullopt;
}

const auto MoonLabels = {u"the moon:", u"den Mond:"};

bool Circle(const QString& text, std::optional<double>& x, std::optional<double>& y, std::optional<double>& r)
{
    static const QRegularExpression pattern(QStringLiteral("^x:\\s*(-?\\d+), y:\\s*(-?\\d+), r:\\s*(-?\\d+)$"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    x = m.captured(1).toDouble();
    y = m.captured(2).toDouble();
    r = m.captured(3).toDouble();
    return true;
}

double Mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

double StandardDeviation(const std::vector<double>& v)
{
    if (v.size() < 2)
        return 0;
    const double m = Mean(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return std::sqrt(s / double(v.size() - 1));
}

// Mean with its standard error: weighted by 1 / sd^2 when every value has a
// deviation, plain otherwise.
struct Average {
    int count = 0;
    bool weighted = false;
    double mean = 0, standardError = 0, scatter = 0, chi2PerDof = 0;
};

Average AverageOf(const std::vector<std::pair<double, std::optional<double>>>& values)
{
    Average a;
    a.count = int(values.size());
    if (values.empty())
        return a;
    std::vector<double> plain;
    bool allSd = true;
    std::vector<std::pair<double, double>> withSd;
    for (const auto& [v, sd] : values) {
        plain.push_back(v);
        if (sd && *sd > 0)
            withSd.push_back({v, *sd});
        else
            allSd = false;
    }
    a.scatter = StandardDeviation(plain);
    if (allSd) {
        const WeightedMean w = Combine(withSd);
        a.weighted = true;
        a.mean = w.mean;
        a.standardError = w.standardError;
        a.chi2PerDof = w.chi2PerDof;
    } else {
        a.mean = Mean(plain);
        a.standardError = a.count > 1 ? a.scatter / std::sqrt(double(a.count)) : 0;
    }
    return a;
}

// The Moon's angular radius of a row: given, or from the plain distance the
// row holds (1 / ((k + 1) d) radians).
std::optional<double> MoonRadiusOf(const NightRow& r, const SummaryOptions& o)
{
    if (o.moonRadiusArcmin)
        return o.moonRadiusArcmin;
    if (r.k && r.distance && *r.distance > 0)
        return 1 / ((*r.k + 1) * *r.distance) * 180 * 60 / std::numbers::pi;
    return std::nullopt;
}

std::string Opt(const std::optional<double>& v, int digits) { return v ? Fixed(*v, digits) : std::string(); }

std::string CsvRowOf(const NightRow& r)
{
    std::string s = CsvField(r.picture) + "," + CsvField(r.status) + ",,,";
    s += Opt(r.moonX, 4) + "," + Opt(r.moonY, 4) + "," + Opt(r.moonR, 4) + ",,,,,,";
    s += Opt(r.umbraX, 4) + "," + Opt(r.umbraY, 4) + "," + Opt(r.umbraR, 4) + ",,,,,,";
    s += Opt(r.k, 6) + "," + Opt(r.kSd, 6) + "," + Opt(r.rho, 6) + "," + Opt(r.rhoSd, 6) + "," + Opt(r.thetaDeg, 4) +
         "," + Opt(r.thetaSdDeg, 4) + "," + Opt(r.distance, 4) + "," + Opt(r.distanceSd, 4) + ",";
    return s + CsvField(r.time);
}

QStringList SplitCsvLine(const QString& line, bool& ok)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    ok = true;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    ok = !quoted;
    fields << field;
    return fields;
}

} // namespace

namespace {

void ParseResults(const QString& path, const QStringList& lines, std::vector<NightRow>& rows,
                  std::vector<ReadProblem>& problems)
{
    const auto isMoonLine = [&](qsizetype i) { return i < lines.size() && After(lines[i], MoonLabels).has_value(); };
    // Every run of the program begins its file with the header line: a file
    // that does not is no results file.
    qsizetype first = 0;
    while (first < lines.size() && lines[first].trimmed().isEmpty())
        ++first;
    if (first == lines.size() || lines[first].trimmed() != Header) {
        problems.push_back({path, int(first + 1),
                            QStringLiteral("the header line of a results file (\"%1\") or of a CSV file").arg(Header)});
        return;
    }
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString t = lines[i].trimmed();
        if (t.isEmpty() || t == Header) {
            ++i;
            continue;
        }
        // A block: the picture's name, then its lines in a fixed order.
        NightRow row;
        row.picture = lines[i];
        row.source = QStringLiteral("%1:%2").arg(path).arg(i + 1);
        int failedAt = 0;
        QString expected;
        const auto expect = [&](qsizetype at, const QString& what, const auto& parse) {
            if (failedAt)
                return;
            if (at >= lines.size() || !parse(lines[at])) {
                failedAt = int(at + 1);
                expected = what;
            }
        };
        const auto number = [](std::initializer_list<const char16_t*> labels, std::optional<double>& out,
                                const QString& suffix = QString()) {
            return [labels, &out, suffix](const QString& line) {
                auto rest = After(line, labels);
                if (!rest)
                    return false;
                QString v = rest->trimmed();
                if (!suffix.isEmpty()) {
                    if (!v.endsWith(suffix))
                        return false;
                    v.chop(suffix.size());
                }
                out = Number(v);
                return out.has_value();
            };
        };
        std::optional<double> ratio;
        expect(i + 1, QStringLiteral("the Moon's circle (\"the moon: x:..., y:..., r:...\")"), [&](const QString& l) {
            const auto rest = After(l, MoonLabels);
            return rest && Circle(*rest, row.moonX, row.moonY, row.moonR);
        });
        expect(i + 2, QStringLiteral("the shadow's circle (\"the shadow: x:..., y:..., r:...\")"), [&](const QString& l) {
            const auto rest = After(l, {u"the shadow:", u"Kernschatten:"});
            return rest && Circle(*rest, row.umbraX, row.umbraY, row.umbraR);
        });
        expect(i + 3, QStringLiteral("\"rho':\" and a number"), number({u"rho':"}, row.rho));
        expect(i + 4, QStringLiteral("the position angle in degrees"),
               number({u"position angle:", u"Positionswinkel:"}, row.thetaDeg, QString(QChar(0xB0))));
        expect(i + 5, QStringLiteral("\"x':\" and a number"), number({u"x':"}, row.x));
        expect(i + 6, QStringLiteral("\"y':\" and a number"), number({u"y':"}, row.y));
        expect(i + 7, QStringLiteral("an empty line"), [](const QString& l) { return l.trimmed().isEmpty(); });
        expect(i + 8, QStringLiteral("the ratio of the radii"),
               number({u"ratio of radii:", u"Radiusverh\u00e4ltnis:"}, ratio));
        expect(i + 9, QStringLiteral("the distance in Earth radii (\"... RE\")"),
               number({u"distance to the moon:", u"Entfernung zum Mond:"}, row.distance, QStringLiteral(" RE")));
        if (failedAt) {
            problems.push_back({path, failedAt, expected});
            // On to the next line that starts a block (a name followed by a
            // Moon's line), or a run's header.
            i = std::max<qsizetype>(i + 1, failedAt - 1);
            while (i < lines.size() && lines[i].trimmed() != Header && !isMoonLine(i + 1))
                ++i;
            continue;
        }
        // k from the circles: the printed ratio has only three decimals.
        row.k = *row.moonR > 0 ? *row.umbraR / *row.moonR : *ratio;
        rows.push_back(row);
        i += 10;
    }

}

void ParseCsv(const QString& path, const QStringList& lines, std::vector<NightRow>& rows,
              std::vector<ReadProblem>& problems)
{
    const QStringList header = QString::fromStdString(CsvHeader()).split(u',');
    if (lines.isEmpty() || lines[0] != header.join(u',')) {
        problems.push_back({path, 1, QStringLiteral("the header line of eclipse-measure --csv")});
        return;
    }
    const auto column = [&](const char* name) { return header.indexOf(QLatin1String(name)); };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        bool ok = true;
        const QStringList f = SplitCsvLine(lines[i], ok);
        if (!ok || f.size() != header.size()) {
            problems.push_back({path, int(i + 1), QStringLiteral("%1 fields as in the header").arg(header.size())});
            continue;
        }
        NightRow row;
        row.source = QStringLiteral("%1:%2").arg(path).arg(i + 1);
        row.picture = f[column("file")];
        row.status = f[column("status")];
        row.time = f[column("time")];
        bool bad = false;
        QString badColumn;
        const auto get = [&](const char* name, std::optional<double>& out) {
            const QString v = f[column(name)].trimmed();
            if (v.isEmpty())
                return;
            out = Number(v);
            if (!out && !bad) {
                bad = true;
                badColumn = QLatin1String(name);
            }
        };
        get("moon_x", row.moonX);
        get("moon_y", row.moonY);
        get("moon_r", row.moonR);
        get("umbra_x", row.umbraX);
        get("umbra_y", row.umbraY);
        get("umbra_r", row.umbraR);
        get("k", row.k);
        get("k_sd", row.kSd);
        get("rho", row.rho);
        get("rho_sd", row.rhoSd);
        get("theta_deg", row.thetaDeg);
        get("theta_sd_deg", row.thetaSdDeg);
        get("distance_er", row.distance);
        get("distance_sd", row.distanceSd);
        if (bad) {
            problems.push_back({path, int(i + 1), QStringLiteral("a number in the column %1").arg(badColumn)});
            continue;
        }
        if (row.rho && row.thetaDeg) {
            const double t = *row.thetaDeg * std::numbers::pi / 180;
            row.x = *row.rho * std::cos(t);
            row.y = *row.rho * std::sin(t);
            if (row.rhoSd && row.thetaSdDeg) {
                const double st = *row.thetaSdDeg * std::numbers::pi / 180;
                row.xSd = std::hypot(std::cos(t) * *row.rhoSd, *row.rho * std::sin(t) * st);
                row.ySd = std::hypot(std::sin(t) * *row.rhoSd, *row.rho * std::cos(t) * st);
            }
        }
        if (!row.k)
            continue; // a photograph that could not be measured: no measurement
        rows.push_back(row);
    }
}

} // namespace

void ReadResultsFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems)
{
    if (const auto lines = ReadLines(path, problems))
        ParseResults(path, *lines, rows, problems);
}

void ReadCsvFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems)
{
    if (const auto lines = ReadLines(path, problems))
        ParseCsv(path, *lines, rows, problems);
}

void ReadNightFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems)
{
    const auto lines = ReadLines(path, problems);
    if (!lines)
        return;
    if (!lines->isEmpty() && lines->front().startsWith(QLatin1String("file,status,")))
        ParseCsv(path, *lines, rows, problems);
    else
        ParseResults(path, *lines, rows, problems);
}

double CorrectedDistance(double k, double moonRadiusArcmin, double sunRadiusArcmin, double enlargementPercent)
{
    const double solarParallaxArcmin = 8.794 / 60;
    const double p = k * moonRadiusArcmin / (1 + enlargementPercent / 100) + sunRadiusArcmin - solarParallaxArcmin;
    return 1 / std::sin(p / 60 * std::numbers::pi / 180);
}

std::optional<PathLine> FitPath(const std::vector<std::pair<double, double>>& points)
{
    if (points.size() < 2)
        return std::nullopt;
    double cx = 0, cy = 0;
    for (const auto& [x, y] : points) {
        cx += x;
        cy += y;
    }
    cx /= double(points.size());
    cy /= double(points.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sxx += (x - cx) * (x - cx);
        syy += (y - cy) * (y - cy);
        sxy += (x - cx) * (y - cy);
    }
    if (sxx + syy <= 0)
        return std::nullopt;
    // The direction of largest spread: the principal axis of the 2 x 2
    // scatter matrix.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    PathLine line;
    line.cx = cx;
    line.cy = cy;
    line.dx = std::cos(angle);
    line.dy = std::sin(angle);
    line.leastDistance = std::fabs(cx * line.dy - cy * line.dx);
    return line;
}

namespace {

// A panel's mapping from data to page coordinates.
struct Frame {
    QRectF page;
    double x0, x1, y0, y1;
    QPointF At(double x, double y) const
    {
        return {page.left() + (x - x0) / (x1 - x0) * page.width(), page.bottom() - (y - y0) / (y1 - y0) * page.height()};
    }
};

double NiceStep(double span)
{
    const double raw = span / 6;
    const double p = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw)
            return m * p;
    return 10 * p;
}

void Axes(QPainter& p, const Frame& f, const QString& xLabel, const QString& yLabel, int xDigits, int yDigits)
{
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.page);
    QFont small = p.font();
    small.setPixelSize(13);
    p.setFont(small);
    const double xs = NiceStep(f.x1 - f.x0), ys = NiceStep(f.y1 - f.y0);
    // (A tick at zero is 0, not -0.)
    const auto clean = [](double v, double step) { return std::fabs(v) < 1e-9 * step ? 0.0 : v; };
    for (double x = std::ceil(f.x0 / xs) * xs; x <= f.x1 + 1e-9; x += xs) {
        x = clean(x, xs);
        const QPointF a = f.At(x, f.y0);
        p.drawLine(a, a - QPointF(0, 6));
        p.drawText(QRectF(a.x() - 40, a.y() + 4, 80, 18), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(Fixed(x, xDigits)));
    }
    for (double y = std::ceil(f.y0 / ys) * ys; y <= f.y1 + 1e-9; y += ys) {
        y = clean(y, ys);
        const QPointF a = f.At(f.x0, y);
        p.drawLine(a, a + QPointF(6, 0));
        p.drawText(QRectF(a.x() - 66, a.y() - 9, 60, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(Fixed(y, yDigits)));
    }
    QFont label = p.font();
    label.setPixelSize(15);
    p.setFont(label);
    p.drawText(QRectF(f.page.left(), f.page.bottom() + 24, f.page.width(), 22), Qt::AlignHCenter, xLabel);
    p.save();
    p.translate(f.page.left() - 72, f.page.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-f.page.height() / 2, -11, f.page.height(), 22), Qt::AlignHCenter, yLabel);
    p.restore();
}

void Title(QPainter& p, const QRectF& page, const QString& text)
{
    QFont f = p.font();
    f.setPixelSize(17);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(page.left(), page.top() - 34, page.width(), 24), Qt::AlignHCenter, text);
    f.setBold(false);
    p.setFont(f);
}

} // namespace

bool WritePlot(const QString& path, const std::vector<NightRow>& rows, QString& reason)
{
    std::vector<const NightRow*> used;
    for (const NightRow& r : rows)
        if (r.Usable())
            used.push_back(&r);
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        reason = probe.errorString();
        return false;
    }
    probe.close();
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(1180, 560));
    svg.setViewBox(QRect(0, 0, 1180, 560));
    svg.setTitle(QStringLiteral("Lunar eclipse: the shadow's centre and k"));
    QPainter p;
    if (!p.begin(&svg)) {
        reason = QStringLiteral("cannot paint into the SVG file");
        return false;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, 1180, 560), Qt::white);

    // Left: the shadow's centre relative to the Moon's, in Moon radii.
    {
        double extent = 1.3;
        std::vector<std::pair<double, double>> points;
        for (const NightRow* r : used)
            if (r->x && r->y) {
                points.push_back({*r->x, *r->y});
                extent = std::max({extent, std::fabs(*r->x) + 0.4, std::fabs(*r->y) + 0.4});
            }
        const Frame f{QRectF(110, 60, 430, 430), -extent, extent, -extent, extent};
        Title(p, f.page, QStringLiteral("Shadow's centre relative to the Moon's"));
        p.setClipRect(f.page);
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(QColor(225, 225, 225));
        const QPointF o = f.At(0, 0), e = f.At(1, 1);
        p.drawEllipse(QRectF(o.x() - (e.x() - o.x()), e.y(), 2 * (e.x() - o.x()), 2 * (o.y() - e.y())));
        p.setPen(QPen(QColor(200, 200, 200), 0.8, Qt::DashLine));
        p.drawLine(f.At(-extent, 0), f.At(extent, 0));
        p.drawLine(f.At(0, -extent), f.At(0, extent));
        const std::optional<PathLine> path = FitPath(points);
        if (path) {
            // The line's part inside the panel (the SVG generator does not
            // clip lines).
            double lo = -1e300, hi = 1e300;
            const auto limit = [&](double c, double d) {
                if (std::fabs(d) < 1e-12)
                    return;
                const double a = (-extent - c) / d, b = (extent - c) / d;
                lo = std::max(lo, std::min(a, b));
                hi = std::min(hi, std::max(a, b));
            };
            limit(path->cx, path->dx);
            limit(path->cy, path->dy);
            if (lo < hi) {
                p.setPen(QPen(QColor(200, 60, 0), 1.6));
                p.drawLine(f.At(path->cx + lo * path->dx, path->cy + lo * path->dy),
                           f.At(path->cx + hi * path->dx, path->cy + hi * path->dy));
            }
        }
        for (const NightRow* r : used) {
            if (!r->x || !r->y)
                continue;
            p.setPen(QPen(QColor(0, 70, 170), 1.2));
            if (r->xSd && r->ySd) {
                p.drawLine(f.At(*r->x - *r->xSd, *r->y), f.At(*r->x + *r->xSd, *r->y));
                p.drawLine(f.At(*r->x, *r->y - *r->ySd), f.At(*r->x, *r->y + *r->ySd));
            }
            p.setBrush(QColor(0, 70, 170));
            p.drawEllipse(f.At(*r->x, *r->y), 3.5, 3.5);
        }
        p.setClipping(false);
        Axes(p, f, QStringLiteral("x' (Moon radii, right)"), QStringLiteral("y' (Moon radii, up)"), 1, 1);
        QFont note = p.font();
        note.setPixelSize(14);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left(), f.page.bottom() + 46, f.page.width(), 20), Qt::AlignHCenter,
                   path ? QStringLiteral("Moon's path (red): least distance from the shadow's centre %1 Moon radii")
                              .arg(QString::fromStdString(Fixed(path->leastDistance, 3)))
                        : QStringLiteral("Moon's path: needs two measurements"));
    }

    // Right: k per measurement, against the capture time when all have one.
    {
        bool timed = !used.empty();
        std::vector<double> when;
        QDateTime first;
        for (const NightRow* r : used) {
            const QDateTime t = QDateTime::fromString(r->time, Qt::ISODate);
            if (!t.isValid()) {
                timed = false;
                break;
            }
            if (!first.isValid() || t < first)
                first = t;
        }
        for (std::size_t i = 0; i < used.size(); ++i)
            when.push_back(timed ? double(first.secsTo(QDateTime::fromString(used[i]->time, Qt::ISODate))) / 60
                                 : double(i + 1));
        double kLo = 1e300, kHi = -1e300;
        std::vector<std::pair<double, std::optional<double>>> ks;
        for (const NightRow* r : used) {
            const double sd = r->kSd.value_or(0);
            kLo = std::min(kLo, *r->k - sd);
            kHi = std::max(kHi, *r->k + sd);
            ks.push_back({*r->k, r->kSd});
        }
        if (used.empty()) {
            kLo = 2.5;
            kHi = 3.0;
        }
        const double pad = std::max(0.01, 0.12 * (kHi - kLo));
        double tLo = when.empty() ? 0 : *std::min_element(when.begin(), when.end());
        double tHi = when.empty() ? 1 : *std::max_element(when.begin(), when.end());
        const double tPad = std::max(0.5, 0.06 * (tHi - tLo));
        const Frame f{QRectF(700, 60, 440, 430), tLo - tPad, tHi + tPad, kLo - pad, kHi + pad};
        Title(p, f.page, QStringLiteral("Ratio of the radii k per measurement"));
        p.setClipRect(f.page);
        const Average a = AverageOf(ks);
        if (a.count > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 200, 120, 120));
            p.drawRect(QRectF(f.At(f.x0, a.mean + a.standardError), f.At(f.x1, a.mean - a.standardError)));
            p.setPen(QPen(QColor(200, 100, 0), 1.6));
            p.drawLine(f.At(f.x0, a.mean), f.At(f.x1, a.mean));
        }
        for (std::size_t i = 0; i < used.size(); ++i) {
            p.setPen(QPen(QColor(0, 70, 170), 1.2));
            if (used[i]->kSd)
                p.drawLine(f.At(when[i], *used[i]->k - *used[i]->kSd), f.At(when[i], *used[i]->k + *used[i]->kSd));
            p.setBrush(QColor(0, 70, 170));
            p.drawEllipse(f.At(when[i], *used[i]->k), 3.5, 3.5);
        }
        p.setClipping(false);
        Axes(p, f, timed ? QStringLiteral("minutes after %1").arg(first.toString(Qt::ISODate)) : QStringLiteral("measurement"),
             QStringLiteral("k"), timed ? 0 : 0, 3);
        QFont note = p.font();
        note.setPixelSize(14);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left(), f.page.bottom() + 46, f.page.width(), 20), Qt::AlignHCenter,
                   QStringLiteral("mean k %1 +- %2 (standard error, band)")
                       .arg(QString::fromStdString(Fixed(a.mean, 4)), QString::fromStdString(Fixed(a.standardError, 4))));
    }
    if (!p.end()) {
        reason = QStringLiteral("cannot finish the SVG file");
        return false;
    }
    return true;
}

int RunSummary(const SummaryOptions& o, std::FILE* out, std::FILE* err)
{
    std::vector<NightRow> rows;
    std::vector<ReadProblem> problems;
    for (const QString& file : o.files)
        ReadNightFile(file, rows, problems);
    for (const ReadProblem& pr : problems) {
        if (pr.line > 0)
            std::fprintf(err, "eclipse-measure: %s, line %d: expected %s; skipped\n", pr.path.toLocal8Bit().constData(),
                         pr.line, pr.expected.toLocal8Bit().constData());
        else
            std::fprintf(err, "eclipse-measure: %s: expected %s; skipped\n", pr.path.toLocal8Bit().constData(),
                         pr.expected.toLocal8Bit().constData());
    }
    const bool corrected = o.sunRadiusArcmin.has_value();
    const double enlargement = o.enlargementPercent.value_or(0);
    std::vector<std::pair<double, std::optional<double>>> ks, ds, cds;
    for (NightRow& r : rows) {
        if (!r.distance && r.k && o.moonRadiusArcmin)
            r.distance = 1 / ((*r.k + 1) * *o.moonRadiusArcmin / 60 * std::numbers::pi / 180);
        std::string line = r.picture.toStdString() + " (" + r.source.toStdString() + ")\n  k " + Opt(r.k, 4);
        if (r.kSd)
            line += " +- " + Fixed(*r.kSd, 4);
        if (r.rho) {
            line += "   rho' " + Fixed(*r.rho, 4);
            if (r.rhoSd)
                line += " +- " + Fixed(*r.rhoSd, 4);
        }
        if (r.thetaDeg) {
            line += "   theta' " + Fixed(*r.thetaDeg, 2);
            if (r.thetaSdDeg)
                line += " +- " + Fixed(*r.thetaSdDeg, 2);
            line += " deg";
        }
        if (r.distance) {
            line += "   distance " + Fixed(*r.distance, 2);
            if (r.distanceSd)
                line += " +- " + Fixed(*r.distanceSd, 2);
            line += " Earth radii";
        }
        std::optional<double> cd;
        if (corrected && r.k) {
            if (const auto a = MoonRadiusOf(r, o)) {
                cd = CorrectedDistance(*r.k, *a, *o.sunRadiusArcmin, enlargement);
                line += "   corrected " + Fixed(*cd, 2);
            }
        }
        if (!r.time.isEmpty())
            line += "   " + r.time.toStdString();
        if (!r.Usable())
            line += "   [" + r.status.toStdString() + ": not in the means]";
        std::fprintf(out, "%s\n", line.c_str());
        if (r.Usable()) {
            ks.push_back({*r.k, r.kSd});
            if (r.distance)
                ds.push_back({*r.distance, r.distanceSd});
            if (cd)
                cds.push_back({*cd, std::nullopt});
        }
    }
    const auto report = [&](const char* name, const std::vector<std::pair<double, std::optional<double>>>& v, int digits) {
        if (v.empty())
            return;
        const Average a = AverageOf(v);
        std::fprintf(out, "%-20s %s +- %s (%s mean, standard error; %d measurements, scatter %s", name,
                     Fixed(a.mean, digits).c_str(), Fixed(a.standardError, digits).c_str(), a.weighted ? "weighted" : "plain",
                     a.count, Fixed(a.scatter, digits).c_str());
        if (a.weighted && a.count > 1)
            std::fprintf(out, ", chi2/dof %s", Fixed(a.chi2PerDof, 2).c_str());
        std::fputs(")\n", out);
    };
    std::fprintf(out, "\n%zu measurements read, %zu in the means.\n", rows.size(), ks.size());
    report("k", ks, 5);
    report("distance", ds, 3);
    if (corrected) {
        report("corrected distance", cds, 3);
        std::fprintf(out, "(corrected: Sun's radius %s', umbra enlarged by %s %%, solar parallax 8.794\")\n",
                     Fixed(*o.sunRadiusArcmin, 3).c_str(), Fixed(enlargement, 2).c_str());
    }

    bool failed = !problems.empty();
    if (!o.csvOut.isEmpty()) {
        QFile f(o.csvOut);
        QByteArray bytes = QByteArray::fromStdString(CsvHeader()) + "\n";
        for (const NightRow& r : rows)
            bytes += QByteArray::fromStdString(CsvRowOf(r)) + "\n";
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush()) {
            std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s\n", o.csvOut.toLocal8Bit().constData(),
                         f.errorString().toLocal8Bit().constData());
            failed = true;
        }
    }
    if (!o.plotOut.isEmpty()) {
        // Text needs a GUI application: the offscreen one, with the system's
        // fonts, when the command runs without one.
        std::unique_ptr<QGuiApplication> app;
        if (!QCoreApplication::instance()) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
                qputenv("QT_QPA_FONTDIR", "/usr/share/fonts");
            static int argc = 3;
            static char name[] = "eclipse-measure", option[] = "-platform", platform[] = "offscreen";
            static char* argv[] = {name, option, platform, nullptr};
            app = std::make_unique<QGuiApplication>(argc, argv);
        }
        QString reason;
        if (!WritePlot(o.plotOut, rows, reason)) {
            std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s\n", o.plotOut.toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

} // namespace measure
