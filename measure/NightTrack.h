#pragma once

#include "Csv.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

// eclipse-measure's one k for the night from the shadow's track
// (fitting::FitTrack), printed after the weighted means with --penumbra:
// there one photograph's k is uncertain by a few percent, while where each
// photograph's edge lies is known far better.
namespace measure {

struct Options;

// What turns a shadow's place in a photograph taken at `julianDay` on an
// equatorial mount (north kept up at the Moon, up to a fixed angle of the
// camera) into the gnomonic plane of the sky around where the Moon stood at
// `reference`, row by row, for a camera's frame or a mirrored one (a star
// diagonal). Only the Moon's direction counts, not its distance.
std::array<double, 4> EquatorialTurn(double julianDay, double reference, bool mirrored);

// The same for a frame kept level with the horizon at a latitude and an
// east longitude (degrees): turned by the Moon's parallactic angle to north
// up first.
std::array<double, 4> AltAzimuthTurn(double julianDay, double reference, double latitudeDeg, double longitudeDeg);

// Fits the track through the rows that were measured with a trusted place
// of the edge (status "ok" or "arc too short to trust") and a capture time,
// and prints the night's k from it, or why there is none. With the Moon's
// angular radius a (and its deviation) the distance 1 / ((k + 1) a) as for
// each photograph; with the Sun's s too, the distance by the umbra's formula
// with the atmosphere's enlargement of 2 % (the predictions' convention),
// statistical +- systematic (a's deviation and E's 0.5 points).
void PrintNightTrack(std::FILE* out, const std::vector<std::optional<record::PhotoResult>>& results,
                     const Options& options);

} // namespace measure
