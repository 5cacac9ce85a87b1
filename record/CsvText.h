#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Reading CSV text as eclipse-measure, spreadsheets and R write it.
namespace record {

// A CSV text's records with the line each begins on (1-based): a quoted
// field may hold line breaks (a file name with a newline), which belong to
// the field, not to the next record. A CR before an LF is dropped.
std::vector<std::pair<QString, int>> CsvRecords(const QString& text);

// The fields of one record, quotes removed and doubled quotes made single;
// `ok` is false when a quote is left open. German spreadsheets separate
// fields by semicolons.
QStringList SplitCsvLine(const QString& line, bool& ok, QChar separator = u',');

} // namespace record
