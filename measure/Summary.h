#pragma once

#include "NightFiles.h"
#include "Plot.h"
#include "Statistics.h"

#include <QString>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// eclipse-measure --summary: a night's measurements from the interactive
// program's results files and from eclipse-measure's CSV files, summed up,
// with the distance corrected for the Sun's size and the atmosphere, and
// plotted.
namespace measure {

struct SummaryOptions {
    std::vector<QString> files;
    QString csvOut, plotOut;
    bool csvGerman = false; // the CSV with semicolons and decimal commas
    // Typed angular radii (arcminutes): a geocentric, unless `site` says
    // where it was measured; else both come from the ephemeris.
    std::optional<double> sunRadiusArcmin, moonRadiusArcmin;
    double moonRadiusSdArcmin = 0, sunRadiusSdArcmin = 0;
    // E, the umbra's enlargement by the atmosphere, and its uncertainty
    // (percent and percentage points).
    double enlargementPercent = 2, enlargementSdPercent = 0.5;
    // The camera clock's offset from UTC, for capture times without one.
    std::optional<double> utcOffsetHours;
    bool ephemeris = true;
    // Where a typed (topocentric) Moon's radius was measured: latitude,
    // east longitude (degrees), height (metres).
    std::optional<std::array<double, 3>> site;
};

// The whole --summary command; returns the exit code (0, 1 when a file or
// block was skipped or an output could not be written).
int RunSummary(const SummaryOptions& options, std::FILE* out, std::FILE* err);

} // namespace measure
