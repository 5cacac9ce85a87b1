#pragma once

namespace mathe {

// Direction angle of the plane vector (x, y) in radians, in (-pi, pi].
// The FIRST argument is the y component. The zero vector (either zero of
// either sign) gives 0; a negative zero never counts as negative. The arc
// tangent is only ever taken of a ratio <= 1, so both octant halves are
// equally precise; equal magnitudes give exactly pi/4 before the quadrant
// corrections.
long double VectorAngle(long double y, long double x);

} // namespace mathe
