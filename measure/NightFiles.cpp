#include "NightFiles.h"

#include "CsvText.h"

#include "Cp1252.h"
#include "Csv.h"
#include "FileCheck.h"

#include <QDateTime>

#include <QRegularExpression>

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

// A night file's bytes: only a regular file (a named pipe is refused, not
// waited on) of at most 64 MiB (a night of thousands of photographs is a
// few megabytes; /dev/zero or a photograph given by mistake is not read
// into memory). Empty with the problem recorded.
constexpr qint64 MaxNightFileBytes = qint64(64) << 20;

std::optional<QByteArray> ReadBytes(const QString& path, std::vector<ReadProblem>& problems)
{
    QByteArray bytes;
    QString reason;
    if (!base::ReadRegularFile(path, MaxNightFileBytes, bytes, reason)) {
        problems.push_back({path, 0, QStringLiteral("a readable file (%1)").arg(reason)});
        return std::nullopt;
    }
    return bytes;
}


// Why a row cannot be a measurement of a photograph (empty when it can):
// every number finite and within what pixels, ratios and distances can be,
// radii and distances above zero, deviations either absent or not absurdly
// small (a deviation of 1e-200 would take all the weight of a mean), a
// capture time that is a real date. Numbers past these bounds became inf or
// nan in the means, and printed as "nan".
QString Implausible(const NightRow& r)
{
    constexpr double Most = 1e7;
    const auto check = [&](const std::optional<double>& v, const char* what, bool positive) -> QString {
        if (!v)
            return {};
        if (!std::isfinite(*v) || std::fabs(*v) > Most || (positive && !(*v > 0)))
            return QStringLiteral("%1 %2 (%3)")
                .arg(QLatin1String(what), positive ? QStringLiteral("above 0 and at most 1e7")
                                                   : QStringLiteral("within +-1e7"))
                .arg(*v, 0, 'g', 6);
        return {};
    };
    const auto deviation = [&](const std::optional<double>& v, const char* what) -> QString {
        if (!v)
            return {};
        if (!std::isfinite(*v) || *v < 0 || *v > Most || (*v > 0 && *v < 1e-9))
            return QStringLiteral("%1 of 0 or from 1e-9 to 1e7 (%2)").arg(QLatin1String(what)).arg(*v, 0, 'g', 6);
        return {};
    };
    for (const QString& problem : {
             check(r.moonX, "the Moon's x", false), check(r.moonY, "the Moon's y", false),
             check(r.moonR, "the Moon's radius", true), check(r.umbraX, "the umbra's x", false),
             check(r.umbraY, "the umbra's y", false), check(r.umbraR, "the umbra's radius", true),
             check(r.k, "k", true), check(r.rho, "rho'", false), check(r.thetaDeg, "theta'", false),
             check(r.x, "x'", false), check(r.y, "y'", false), check(r.distance, "a distance", true),
             deviation(r.kSd, "a deviation of k"), deviation(r.rhoSd, "a deviation of rho'"),
             deviation(r.thetaSdDeg, "a deviation of theta'"), deviation(r.distanceSd, "a deviation of the distance")})
        if (!problem.isEmpty())
            return problem;
    if (!r.time.isEmpty() && !QDateTime::fromString(r.time, Qt::ISODate).isValid())
        return QStringLiteral("a capture time as a date (\"%1\")").arg(r.time);
    return {};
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
        if (const QString problem = Implausible(row); !problem.isEmpty())
            problems.push_back({path, int(i + 2), problem});
        else
            rows.push_back(row);
        i += 10;
    }

}

void ParseCsv(const QString& path, const QString& text, std::vector<NightRow>& rows,
              std::vector<ReadProblem>& problems)
{
    const QStringList header = QString::fromStdString(record::CsvHeader()).split(u',');
    const auto records = record::CsvRecords(text);
    // The header as written, or as a spreadsheet or R's write.csv writes it
    // again: names quoted, perhaps after an unnamed column of row names
    // (dropped from every row, as are R's NA for empty fields).
    // Written for German spreadsheets (--csv-format excel-de): semicolons
    // and decimal commas.
    bool headerOk = false, rowNames = false;
    QChar separator = u',';
    for (const QChar s : {QChar(u','), QChar(u';')}) {
        if (records.empty() || headerOk)
            break;
        QStringList names = record::SplitCsvLine(records[0].first, headerOk, s);
        rowNames = headerOk && names.size() == header.size() + 1 && names.front().isEmpty();
        if (rowNames)
            names.removeFirst();
        headerOk = headerOk && names == header;
        separator = s;
    }
    const bool german = separator == u';';
    if (!headerOk) {
        problems.push_back({path, 1, QStringLiteral("the header line of eclipse-measure --csv")});
        return;
    }
    const auto column = [&](const char* name) { return header.indexOf(QLatin1String(name)); };
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& [line, lineNumber] = records[i];
        if (line.trimmed().isEmpty())
            continue;
        bool ok = true;
        QStringList f = record::SplitCsvLine(line, ok, separator);
        if (rowNames && !f.isEmpty())
            f.removeFirst();
        if (german)
            for (qsizetype c = 2; c + 1 < f.size(); ++c)
                f[c].replace(u',', u'.');
        for (QString& field : f)
            if (field == QLatin1String("NA"))
                field.clear();
        if (!ok || f.size() != header.size()) {
            problems.push_back({path, lineNumber, QStringLiteral("%1 fields as in the header").arg(header.size())});
            continue;
        }
        NightRow row;
        row.source = QStringLiteral("%1:%2").arg(path).arg(lineNumber);
        row.picture = f[column("file")];
        row.status = f[column("status")];
        row.csvFields = f;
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
            problems.push_back({path, lineNumber, QStringLiteral("a number in the column %1").arg(badColumn)});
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
        if (const QString problem = Implausible(row); !problem.isEmpty()) {
            problems.push_back({path, lineNumber, problem});
            continue;
        }
        rows.push_back(row);
    }
}

} // namespace

// Results files are Windows-1252 text, as the interactive program writes
// them; CSV files are UTF-8, as both programs write them.
void ReadResultsFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems)
{
    if (const auto bytes = ReadBytes(path, problems))
        ParseResults(path, cp1252::DecodeLines(*bytes), rows, problems);
}

void ReadCsvFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems)
{
    if (const auto bytes = ReadBytes(path, problems))
        ParseCsv(path, QString::fromUtf8(*bytes), rows, problems);
}

void ReadNightFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems)
{
    const auto bytes = ReadBytes(path, problems);
    if (!bytes)
        return;
    if (bytes->startsWith("file,status,") || bytes->startsWith("\"file\",\"status\",") ||
        bytes->startsWith("\"\",\"file\",\"status\",") || bytes->startsWith("file;status;") ||
        bytes->startsWith("\"file\";\"status\";"))
        ParseCsv(path, QString::fromUtf8(*bytes), rows, problems);
    else
        ParseResults(path, cp1252::DecodeLines(*bytes), rows, problems);
}

int DropBlocksFoundInCsv(std::vector<NightRow>& rows)
{
    const auto near = [](const std::optional<double>& a, const std::optional<double>& b) {
        return a && b && std::fabs(*a - *b) <= 4.5;
    };
    std::vector<bool> taken(rows.size(), false), drop(rows.size(), false);
    int dropped = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].csvFields.isEmpty())
            continue; // a CSV row
        for (std::size_t j = 0; j < rows.size(); ++j) {
            const NightRow& a = rows[i];
            const NightRow& b = rows[j];
            if (b.csvFields.isEmpty() || taken[j] || a.picture != b.picture)
                continue;
            if (near(a.moonX, b.moonX) && near(a.moonY, b.moonY) && near(a.moonR, b.moonR) && near(a.umbraX, b.umbraX) &&
                near(a.umbraY, b.umbraY) && near(a.umbraR, b.umbraR)) {
                taken[j] = true;
                drop[i] = true;
                ++dropped;
                break;
            }
        }
    }
    std::vector<NightRow> kept;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!drop[i])
            kept.push_back(std::move(rows[i]));
    rows = std::move(kept);
    return dropped;
}

} // namespace measure
