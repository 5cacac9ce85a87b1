#pragma once

#include <array>
#include <vector>

// One k for a night from the shadow's track across the Moon.
//
// A single photograph sees the umbra's edge over an arc of at most about 45
// degrees. Where the edge lies is measured well; its curvature, and with it
// the umbra's radius, poorly: centre and radius may move together along the
// arc's axis with the edge staying put (k to a few percent per photograph
// when the edge is measured where the penumbra's light begins). Across a
// night the shadow's centre moves relative to the Moon on a straight line at
// a steady speed (in Moon radii the Moon's own distance and the observer's
// parallax drop out; over a few hours the track bends by well under a
// hundredth of a Moon radius) and k stays the same (it changes by a few
// hundredths of a percent as the Moon's distance does). So every
// photograph's edge, each at its own place on the Moon, constrains one line
// and one radius: five numbers for the whole night instead of three for each
// photograph, and the well-measured place of each edge is what decides them.
//
// Assumes the frame's orientation is the same in every photograph (a camera
// on an equatorial mount, or a night short enough for the field rotation of
// an alt-azimuth one to stay small) and the capture times are right to a
// minute or so.
namespace fitting {

struct EdgeCircle;

// One photograph's part: its capture time and its two fitted circles (with
// their covariances).
struct TrackPhoto {
    double hours = 0; // capture time, hours on any one clock
    const EdgeCircle* moon = nullptr;
    const EdgeCircle* umbra = nullptr;
    // What turns the shadow's place in this frame (x right, y down) into a
    // plane fixed on the sky, row by row: where the frame's turning is known
    // (NightFrames), the track is fitted as straight in that plane.
    std::array<double, 4> turn = {1, 0, 0, 1};
};

enum class TrackShape {
    Parabola, // the frames turn slowly by an unknown amount
    Straight, // the frames brought into one plane by TrackPhoto::turn
};

struct Track {
    bool ok = false;
    double k = 0, kSd = 0;          // kSd scaled up by sqrt(chi2/dof) when the scatter exceeds the deviations
    double chi2PerDof = 0;
    double x = 0, y = 0;            // the shadow's centre at the mean time, Moon radii (in the turned plane)
    double vx = 0, vy = 0;          // its motion, Moon radii per hour
    double meanHours = 0;
    std::vector<bool> used;         // per photograph: false when left out as not fitting the track
};

// Fits the track by generalised least squares: per photograph the shadow's
// centre relative to the Moon's and k (in Moon radii) with their 3 x 3
// covariance propagated from both circles and turned by TrackPhoto::turn;
// the model centre = x + v (t - mean t) (+ a (t - mean t)^2 for a
// parabola), k the same for all. The photograph furthest from the track
// through the others, beyond chi-square 30 for its three numbers (after
// scaling by the others' own scatter), is left out and the rest fitted
// again, while five or more are left and at most one in five (one of
// fewer than ten) has been left out. Needs four photographs
// at least and times spread over ten minutes or more; otherwise not ok.
Track FitTrack(const std::vector<TrackPhoto>& photos, TrackShape shape = TrackShape::Parabola);

} // namespace fitting
