/*
 * Reads a CSV of starting circles into two maps and answers lookups from them. Read turns the
 * header into column indices, checks each data row against them and stores its circles twice,
 * under the name as written and under the bare file name. For tries the maps in that order. Read
 * has to run first, since a lookup in empty maps finds nothing, and rows accepted before a failing
 * one stay stored.
 */
#include "Starts.h"

#include "CsvText.h"
#include "FileCheck.h"

#include <QFileInfo>

#include <cmath>

namespace measure {

bool Starts::Read(const QString& path, QString& reason)
{
    QByteArray bytes;
    if (!base::ReadRegularFile(path, qint64(64) << 20, bytes, reason))
        return false;
    const auto records = record::CsvRecords(QString::fromUtf8(bytes));
    if (records.empty()) {
        reason = QStringLiteral("the file is empty");
        return false;
    }
    bool ok = true;
    QStringList names = record::SplitCsvLine(records[0].first, ok);
    for (QString& n : names)
        n = n.trimmed();
    // indexOf gives -1 for a missing column. That is an error for the file and Moon columns, while
    // a -1 among the umbra's makes circle return early and leave the umbra unset.
    const auto column = [&](const char* name) { return int(names.indexOf(QLatin1String(name))); };
    const int file = column("file");
    const int moon[3] = {column("moon_x"), column("moon_y"), column("moon_r")};
    const int umbra[3] = {column("umbra_x"), column("umbra_y"), column("umbra_r")};
    if (!ok || file < 0 || moon[0] < 0 || moon[1] < 0 || moon[2] < 0) {
        reason = QStringLiteral("line 1: a header naming the columns file, moon_x, moon_y and moon_r");
        return false;
    }
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& [text, line] = records[i];
        if (text.trimmed().isEmpty())
            continue;
        const QStringList f = record::SplitCsvLine(text, ok);
        // Returns false so that callers can return its result directly. The copy of line is needed
        // because C++17 lambdas cannot capture a structured binding by name.
        const auto fail = [&, line = line](const QString& what) {
            reason = QStringLiteral("line %1: %2").arg(line).arg(what);
            return false;
        };
        // Equal field counts keep the column indices taken from the header within f.
        if (!ok || f.size() != names.size())
            return fail(QStringLiteral("%1 fields as the header has").arg(names.size()));
        const QString name = f[file];
        if (name.isEmpty())
            return fail(QStringLiteral("a file name"));
        // A circle: three numbers (the radius above 0, all within 1e7
        // pixels) or three empty fields.
        const auto circle = [&](const int (&at)[3], const char* what,
                                std::optional<fitting::Circle>& out) -> bool {
            if (at[0] < 0 || at[1] < 0 || at[2] < 0)
                return true;
            if (f[at[0]].trimmed().isEmpty() && f[at[1]].trimmed().isEmpty() && f[at[2]].trimmed().isEmpty())
                return true;
            double v[3];
            for (int k = 0; k < 3; ++k) {
                bool number = false;
                v[k] = f[at[k]].trimmed().toDouble(&number);
                if (!number || !std::isfinite(v[k]) || std::fabs(v[k]) > 1e7)
                    return fail(QStringLiteral("%1 as three numbers").arg(QLatin1String(what)));
            }
            if (!(v[2] > 0))
                return fail(QStringLiteral("%1 with a radius above 0").arg(QLatin1String(what)));
            out = fitting::Circle{v[0], v[1], v[2]};
            return true;
        };
        StartCircles c;
        if (!circle(moon, "the Moon's circle", c.moon) || !circle(umbra, "the umbra's circle", c.umbra))
            return false;
        // A repeated key keeps the last row: a/1.jpg followed by b/1.jpg leaves the second row's
        // circles under 1.jpg, while both full paths keep their own.
        byPath[name] = c;
        byName[QFileInfo(name).fileName()] = c;
    }
    return true;
}

StartCircles Starts::For(const QString& photo) const
{
    if (const auto i = byPath.find(photo); i != byPath.end())
        return i->second;
    if (const auto i = byName.find(QFileInfo(photo).fileName()); i != byName.end())
        return i->second;
    return {};
}

} // namespace measure
