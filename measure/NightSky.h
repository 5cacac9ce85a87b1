#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The sky at each photograph of a night, from its capture time, and the one
// rotation (and mirror) that turns the ephemeris's shadow places into the
// photographs' frame, whose orientation nobody recorded.
namespace measure {

// The capture time as a Julian day (UT): an ISO 8601 time with its offset
// (or Z), or one without an offset shifted by utcOffsetHours (the camera
// clock's offset from UTC, as --utc-offset gives it). Empty when neither
// says when it was.
std::optional<double> JulianDayOf(const QString& iso, std::optional<double> utcOffsetHours);

// A predicted place of the shadow's centre relative to the Moon's (rho in
// Moon radii, position angle from north through east) as the sky shows it
// with north up and east to the left: (x to the right, y up).
std::pair<double, double> SkyVector(double rho, double positionAngleDeg);

struct Orientation {
    bool mirrored = false;   // a star diagonal: east and west exchanged
    double rotationDeg = 0;  // counter-clockwise, from the sky's frame to the photograph's
    std::vector<double> residuals; // per point, Moon radii
    std::pair<double, double> Turn(std::pair<double, double> skyVector) const;
};

// The rotation, with or without a mirror, that brings the predicted places
// (SkyVector) nearest to the measured ones (x', y'), by least squares; the
// one of the two with the smaller residuals. Needs a point at least.
Orientation FitOrientation(const std::vector<std::pair<double, double>>& measured,
                           const std::vector<std::pair<double, double>>& predicted);

} // namespace measure
