#include "Mathe.h"

#include <cmath>
#include <numbers>

namespace mathe {

long double VectorAngle(long double y, long double x)
{
    constexpr long double pi = std::numbers::pi_v<long double>;
    if (x == 0.0L && y == 0.0L)
        return 0.0L;
    const long double a = std::fabs(y);
    const long double b = std::fabs(x);
    long double t = (a >= b) ? pi / 2.0L - std::atan(b / a) : std::atan(a / b);
    // "x < 0" and "y < 0" are false for -0.0, which is what we want.
    if (x < 0.0L)
        t = pi - t;
    if (y < 0.0L)
        t = -t;
    return t;
}

} // namespace mathe
