#include "NightTrack.h"

#include "CommandLine.h"
#include "Ephemeris.h"
#include "NightSky.h"
#include "Statistics.h"
#include "Track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace measure {

using record::Fixed;

namespace {

// Scatter ten times the deviations: not a track but edges gone astray (the
// deviation scaled by it would be honest and useless).
constexpr double MostChi2PerDof = 10;

constexpr double Radian = std::numbers::pi / 180;

} // namespace

std::array<double, 4> EquatorialTurn(double julianDay, double reference, bool mirrored)
{
    const sky::Sky at = sky::At(julianDay), ref = sky::At(reference);
    const double ra0 = ref.moonRaDeg * Radian, de0 = ref.moonDecDeg * Radian;
    // Gnomonic projection around (ra0, de0): x east, y north.
    const auto project = [&](double ra, double de) {
        const double c = std::sin(de0) * std::sin(de) + std::cos(de0) * std::cos(de) * std::cos(ra - ra0);
        return std::array<double, 2>{std::cos(de) * std::sin(ra - ra0) / c,
                                     (std::cos(de0) * std::sin(de) - std::sin(de0) * std::cos(de) * std::cos(ra - ra0)) / c};
    };
    // North at the Moon, as a unit vector of the plane; east a right angle
    // clockwise from it.
    const double ra = at.moonRaDeg * Radian, de = at.moonDecDeg * Radian, step = 1e-5;
    const auto p = project(ra, de), q = project(ra, de + step);
    const double nx = q[0] - p[0], ny = q[1] - p[1], n = std::hypot(nx, ny);
    const double northX = nx / n, northY = ny / n, eastX = northY, eastY = -northX;
    // A camera's frame (x right, y down) with north up has east to the left:
    // east = -x, north = -y; a mirrored one has east to the right. The
    // camera's own fixed angle turns every photograph alike and leaves a
    // straight track straight.
    const double east = mirrored ? 1 : -1;
    return {east * eastX, -northX, east * eastY, -northY};
}

std::array<double, 4> AltAzimuthTurn(double julianDay, double reference, double latitudeDeg, double longitudeDeg)
{
    // Level with the horizon, the zenith up: north up is the frame turned by
    // the parallactic angle q (the zenith's position angle), in the frame's
    // x right, y down by -q. Then as on an equatorial mount.
    const double q = sky::ParallacticAngleDeg(julianDay, latitudeDeg, longitudeDeg) * Radian;
    const std::array<double, 4> t = EquatorialTurn(julianDay, reference, false);
    const double c = std::cos(q), s = std::sin(q);
    // t x [c s; -s c]
    return {t[0] * c - t[1] * s, t[0] * s + t[1] * c, t[2] * c - t[3] * s, t[2] * s + t[3] * c};
}

void PrintNightTrack(std::FILE* out, const std::vector<std::optional<record::PhotoResult>>& results,
                     const Options& options)
{
    std::vector<fitting::TrackPhoto> photos;
    std::vector<double> days;
    for (const auto& r : results) {
        if (!r || !r->measured || !(r->status == "ok" || r->status == fitting::StatusText(fitting::Status::ShortArc)))
            continue;
        // Only the differences of the times count: a time without an offset
        // is taken on the camera's clock as it stands (for the ephemeris's
        // turn of the frames an hour off changes nothing that matters).
        const std::optional<double> day = JulianDayOf(r->time, 0.0);
        if (!day)
            continue;
        photos.push_back({*day * 24, &r->moon, &r->umbra});
        days.push_back(*day);
    }
    const char* name = "k from the shadow's track";
    fitting::Track track;
    const char* frames = "a parabola: the frames' turning unknown";
    if (options.mount != Mount::Unknown && !days.empty()) {
        const double reference = 0.5 * (*std::min_element(days.begin(), days.end()) +
                                         *std::max_element(days.begin(), days.end()));
        const bool mirrored = options.mount == Mount::EquatorialMirrored;
        for (std::size_t i = 0; i < photos.size(); ++i)
            photos[i].turn = options.mount == Mount::AltAzimuth
                                 ? AltAzimuthTurn(days[i], reference, (*options.site)[0], (*options.site)[1])
                                 : EquatorialTurn(days[i], reference, mirrored);
        track = fitting::FitTrack(photos, fitting::TrackShape::Straight);
        frames = options.mount == Mount::AltAzimuth ? "straight: frames level with the horizon"
                 : mirrored                         ? "straight: mirrored frames on an equatorial mount"
                                                    : "straight: a camera's frames on an equatorial mount";
    } else {
        track = fitting::FitTrack(photos, fitting::TrackShape::Parabola);
    }
    if (!track.ok) {
        std::fprintf(out,
                     "%s: none (it needs 4 photographs or more with capture times over 10 minutes or more, "
                     "status ok or arc too short to trust; %zu here)\n",
                     name, photos.size());
        return;
    }
    int used = 0;
    for (bool u : track.used)
        used += u;
    if (track.chi2PerDof > MostChi2PerDof) {
        std::fprintf(out, "%s: none (the %d photographs do not lie on one track: chi2/dof %s)\n", name, used,
                     Fixed(track.chi2PerDof, 1).c_str());
        return;
    }
    std::fprintf(out, "%s %s +- %s (%d of %zu photographs with capture times, chi2/dof %s; %s)\n", name,
                 Fixed(track.k, 5).c_str(), Fixed(track.kSd, 5).c_str(), used, photos.size(),
                 Fixed(track.chi2PerDof, 2).c_str(), frames);
    if (!options.moonRadiusArcmin)
        return;
    // d = 1 / ((k + 1) a), as for each photograph; a's own error apart.
    const double a = *options.moonRadiusArcmin * Radian / 60;
    const double d = 1 / ((track.k + 1) * a);
    std::fprintf(out, "%-9s from the track %s +- %s Earth radii\n", "distance", Fixed(d, 3).c_str(),
                 Fixed(d * track.kSd / (track.k + 1), 3).c_str());
    if (!options.sunRadiusArcmin)
        return;
    SharedErrors shared;
    shared.moonRadiusSdArcmin = options.moonRadiusSdArcmin;
    constexpr double Enlargement = 2;
    const NightDistance n = CorrectedNightDistance(track.k, track.kSd, *options.moonRadiusArcmin,
                                                   *options.sunRadiusArcmin, Enlargement, MeanSunParallaxArcmin, shared);
    std::fprintf(out,
                 "%-9s corrected %s +- %s +- %s Earth radii (statistical, systematic; by the umbra's formula "
                 "with E %s %%)\n",
                 "", Fixed(n.distance, 3).c_str(), Fixed(n.statistical, 3).c_str(), Fixed(n.systematic, 3).c_str(),
                 Fixed(Enlargement, 1).c_str());
}

} // namespace measure
