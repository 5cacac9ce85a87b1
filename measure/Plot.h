#pragma once

#include "NightFiles.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The night's plot as SVG.
namespace measure {

// What the summary worked out beside the rows, each vector index-aligned
// with the rows (empty: not known).
struct PlotExtras {
    // The ephemeris's shadow centre turned into the photographs' frame
    // (x', y' in Moon radii).
    std::vector<std::optional<std::pair<double, double>>> predicted;
    // Each row's corrected distance and its standard deviation (Earth radii),
    // and the ephemeris's distance at its time.
    std::vector<std::optional<std::pair<double, double>>> distance;
    std::vector<std::optional<double>> ephemerisDistance;
    // The night's corrected distance and its combined uncertainty, and the
    // ephemeris's mean.
    std::optional<std::pair<double, double>> nightDistance;
    std::optional<double> nightEphemerisDistance;
};

// Writes the SVG with its three panels: the shadow's track relative to the
// Moon (with the ephemeris's track when known), k per measurement, the
// distance per measurement. Flagged and hand rows are drawn hollow. False
// with the reason on failure; the old file then stays as it was.
bool WritePlot(const QString& path, const std::vector<NightRow>& rows, const PlotExtras& extras, QString& reason);
bool WritePlot(const QString& path, const std::vector<NightRow>& rows, QString& reason);

} // namespace measure
