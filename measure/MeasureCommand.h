#pragma once

#include "Measure.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// eclipse-measure: measures photographs of a partial lunar eclipse by
// itself, with the fitting engine, and reports each circle and what follows
// from them with standard deviations.
namespace measure {

struct Options {
    std::vector<QString> photos;
    std::optional<fitting::Circle> moon, umbra; // starting circles, pixels of the photograph
    std::optional<double> moonRadiusArcmin;
    double moonRadiusSdArcmin = 0;
    QString csvPath, overlayDir;
    int jobs = 0; // 0: one per core
    bool quiet = false;
    // --summary: the files are results files and CSV files to sum up.
    bool summary = false;
    QString plotPath;
    std::optional<double> sunRadiusArcmin, enlargementPercent;
};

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
};

// Fixed-point text with a point whatever the locale.
std::string Fixed(double value, int digits);
// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const QString& text);

// The CSV's header line, without the line end.
std::string CsvHeader();
// One CSV row for a result, without the line end.
std::string CsvRow(const PhotoResult& r);

// Parses "X,Y,R" (numbers with a point).
std::optional<fitting::Circle> ParseCircle(const std::string& text);

// Loads, measures and (when asked) draws the overlay of one photograph.
// Never throws: every failure becomes the status.
PhotoResult MeasurePhoto(const QString& path, const Options& options);

// The capture time from the file's Exif data (ISO 8601, with the offset
// when the file records one), or empty.
QString CaptureTime(const QString& path);

// Weighted mean over the measured photographs: mean, its standard error and
// chi-square per degree of freedom of the scatter about the mean.
struct WeightedMean {
    int count = 0;
    double mean = 0, standardError = 0, chi2PerDof = 0;
};
WeightedMean Combine(const std::vector<std::pair<double, double>>& valueAndSd);

// The whole command; returns the exit code (0 all measured, 1 some not,
// 2 wrong usage). Output goes to the given streams.
int Run(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace measure
