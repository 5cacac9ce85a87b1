#pragma once

#include "NightFiles.h"
#include "Plot.h"
#include "Statistics.h"

#include <QString>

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
    std::optional<double> sunRadiusArcmin, enlargementPercent, moonRadiusArcmin;
};

// The whole --summary command; returns the exit code (0, 1 when a file or
// block was skipped or an output could not be written).
int RunSummary(const SummaryOptions& options, std::FILE* out, std::FILE* err);

} // namespace measure
