#pragma once

#include "Csv.h"
#include "Measure.h"
#include "PictureBudget.h"
#include "Statistics.h"

#include <QString>

#include <array>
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
    fitting::KRange kRange;
    std::optional<double> moonRadiusArcmin;
    double moonRadiusSdArcmin = 0;
    QString csvPath, overlayDir;
    int jobs = 0; // 0: one per core
    bool quiet = false;
    // --summary: the files are results files and CSV files to sum up.
    bool summary = false;
    QString plotPath;
    std::optional<double> sunRadiusArcmin, enlargementPercent, enlargementSdPercent, utcOffsetHours;
    bool noEphemeris = false;
    std::optional<std::array<double, 3>> site; // latitude, east longitude (degrees), height (metres)
    // Names given that are not valid UTF-8 (as typed, non-ASCII bytes shown
    // as \xNN): Qt cannot open them, so they are refused by name.
    std::vector<std::string> undecodableNames;
    // Shared by the jobs of a run (none: no limit beyond the loader's).
    PictureBudget* budget = nullptr;
};

// Parses "X,Y,R" (numbers with a point).
std::optional<fitting::Circle> ParseCircle(const std::string& text);

// Loads, measures and (when asked) draws the overlay of one photograph.
// Never throws: every failure becomes the status. An overlay that cannot be
// written leaves the measurement as it is; its reason goes to
// *overlayProblem (when given).
record::PhotoResult MeasurePhoto(const QString& path, const Options& options, QString* overlayProblem = nullptr);

// The whole command; returns the exit code (0 all measured, 1 some not,
// 2 wrong usage). Output goes to the given streams.
int Run(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace measure
