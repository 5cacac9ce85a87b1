#pragma once

#include "Measure.h"

#include <QString>

#include <string>

// The rows of eclipse-measure --csv, shared with eclipse --assist, which
// appends one per evaluation in the same columns.
namespace record {

// One photograph's outcome. `status` is "ok", a flag, or the reason it could
// not be measured; `measured` says whether the numbers are filled in.
struct PhotoResult {
    QString file;
    std::string status = "ok";
    bool measured = false;
    int width = 0, height = 0;
    fitting::EdgeCircle moon, umbra;
    fitting::Derived derived;
    QString time; // ISO 8601 capture time from Exif, or empty
    // A circle fitted by hand (eclipse --assist without snapping): written
    // as the integer circle with its deviations, arc and point count empty,
    // and so are the deviations of what follows from it.
    bool moonByHand = false, umbraByHand = false;
    // eclipse-measure --flat: how the flat's face was found in this
    // photograph, for the terminal (not in the CSV); empty without a flat.
    std::string faceNote;
};

// Fixed-point text with a point whatever the locale.
std::string Fixed(double value, int digits);
// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const QString& text);

// The CSV's header line, without the line end.
std::string CsvHeader();
// One CSV row for a result, without the line end.
std::string CsvRow(const PhotoResult& r);

// A line of header or row as a German spreadsheet reads CSV
// (eclipse-measure --csv-format excel-de): fields separated by semicolons,
// numbers with a decimal comma, quotes where a field holds a semicolon, a
// quote or a line break. Text fields (file, status, time) keep their points.
std::string ForGermanSpreadsheets(const std::string& line);

// The capture time from the file's Exif data (ISO 8601, with the offset
// when the file records one), or empty.
QString CaptureTime(const QString& path);

} // namespace record
