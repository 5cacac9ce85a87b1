#pragma once

#include "CommandLine.h"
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


// Loads, measures and (when asked) draws the overlay of one photograph.
// Never throws: every failure becomes the status. An overlay that cannot be
// written leaves the measurement as it is; its reason goes to
// *overlayProblem (when given).
record::PhotoResult MeasurePhoto(const QString& path, const Options& options, QString* overlayProblem = nullptr);

// The whole command; returns the exit code (0 all measured, 1 some not,
// 2 wrong usage). Output goes to the given streams.
int Run(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace measure
