#pragma once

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

// One measurement as read back. Optional values are those the file did not
// hold (a results block has no standard deviations and no time).
struct NightRow {
    QString source; // "path:line" of the block or row
    QString picture;
    QString status = QStringLiteral("ok");
    std::optional<double> moonX, moonY, moonR, umbraX, umbraY, umbraR; // pixels of the photograph
    std::optional<double> k, kSd, rho, rhoSd, thetaDeg, thetaSdDeg, x, xSd, y, ySd, distance, distanceSd;
    QString time;  // ISO 8601 or empty
    bool Usable() const { return status == QLatin1String("ok") && k.has_value(); }
};

// What could not be read: the file, the line (1-based; 0 for the whole
// file) and what was expected there.
struct ReadProblem {
    QString path;
    int line = 0;
    QString expected;
};

// A results file of the interactive program: Windows-1252, CR LF or LF, both
// languages, any number of blocks and runs. Damaged blocks become problems;
// the others are read. A file without any block is a problem of its own.
void ReadResultsFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems);
// A CSV file written by eclipse-measure --csv (its header line first).
void ReadCsvFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems);
// Either, by the file's first line.
void ReadNightFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems);

// The distance in Earth radii from the Moon's parallax
//   p = k a / (1 + E / 100) + s - 8.794",
// a the Moon's and s the Sun's angular radius (arcminutes), E the
// enlargement of the umbra by the atmosphere (percent): 1 / sin p.
double CorrectedDistance(double k, double moonRadiusArcmin, double sunRadiusArcmin, double enlargementPercent);

// The straight line through the points (x', y') by orthogonal least squares
// and its least distance from the origin; empty for fewer than two distinct
// points.
struct PathLine {
    double cx = 0, cy = 0; // a point on the line (the centroid)
    double dx = 1, dy = 0; // unit direction
    double leastDistance = 0;
};
std::optional<PathLine> FitPath(const std::vector<std::pair<double, double>>& points);

struct SummaryOptions {
    std::vector<QString> files;
    QString csvOut, plotOut;
    std::optional<double> sunRadiusArcmin, enlargementPercent, moonRadiusArcmin;
};

// Writes the SVG with its two panels; false with the reason on failure.
bool WritePlot(const QString& path, const std::vector<NightRow>& rows, QString& reason);

// The whole --summary command; returns the exit code (0, 1 when a file or
// block was skipped or an output could not be written).
int RunSummary(const SummaryOptions& options, std::FILE* out, std::FILE* err);

} // namespace measure
