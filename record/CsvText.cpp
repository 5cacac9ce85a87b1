/*
 * Reads CSV text in two steps: CsvRecords cuts it into records but leaves their quotes in place,
 * and SplitCsvLine then needs those quotes to tell separators from text.
 */
#include "CsvText.h"

namespace record {

std::vector<std::pair<QString, int>> CsvRecords(const QString& text)
{
    std::vector<std::pair<QString, int>> records;
    QString record;
    bool quoted = false;
    int line = 1, first = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"')
            quoted = !quoted; // a doubled quote toggles twice
        if (c == u'\n') {
            ++line;
            if (!quoted) {
                if (record.endsWith(u'\r'))
                    record.chop(1);
                records.push_back({record, first});
                record.clear();
                first = line;
                continue;
            }
        }
        record += c;
    }
    // A last record without a line end still counts, while a final line end adds no empty record.
    if (!record.isEmpty())
        records.push_back({record.endsWith(u'\r') ? record.chopped(1) : record, first});
    return records;
}

QStringList SplitCsvLine(const QString& line, bool& ok, QChar separator)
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
        } else if (c == separator) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    ok = !quoted;
    // The last field has no separator after it, so an empty line gives one empty field.
    fields << field;
    return fields;
}

} // namespace record
