#include "Penumbra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fitting {

double PenumbraShare(double h, double u)
{
    constexpr double Pi = std::numbers::pi;
    h = std::clamp(h, -1.0, 1.0);
    // A chord at x through the unit disc carries (1 - u) 2 w + u (pi / 2) w^2,
    // w = sqrt(1 - x^2) (the limb-darkened part integrates a half ellipse);
    // integrated from -1 to h, over the whole disc (1 - u) pi + 2 pi u / 3.
    const double w = std::sqrt(std::max(0.0, 1 - h * h));
    const double flat = h * w + std::asin(h) + Pi / 2;
    const double darkened = Pi / 2 * (h - h * h * h / 3 + 2.0 / 3);
    return ((1 - u) * flat + u * darkened) / ((1 - u) * Pi + 2 * Pi * u / 3);
}

PenumbraProfile::PenumbraProfile(double width_, double sigma_, double reach)
    : width(std::max(1.0, width_)), sigma(std::max(0.05, sigma_))
{
    // A quarter of a pixel or a quarter of the blur, whichever is finer;
    // at most 20000 steps (a wider profile is steeper than any blur).
    const double margin = 5 * sigma;
    first = -margin;
    step = std::max({std::min(0.25, sigma / 4), (reach + 2 * margin) / 20000, 1e-3});
    perStep = 1 / step;
    const auto share = [&](double x) { return PenumbraShare(2 * x / width - 1); };
    const int n = int(std::ceil((reach + 2 * margin) / step)) + 1;
    const int half = int(std::ceil(margin / step));
    std::vector<double> kernel(std::size_t(2 * half + 1));
    double sum = 0;
    for (int k = -half; k <= half; ++k)
        sum += kernel[std::size_t(k + half)] = std::exp(-0.5 * (k * step) * (k * step) / (sigma * sigma));
    // The unblurred share on the same grid, from `half` steps before the
    // table's first point to `half` after its last: each value once, not
    // once per kernel tap (the closed form's inverse trigonometry was most of
    // the cost of a fit pass's table).
    std::vector<double> unblurred(std::size_t(n + 2 * half));
    for (int j = 0; j < n + 2 * half; ++j)
        unblurred[std::size_t(j)] = share(first + (j - half) * step);
    table.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        // share(x_i - k step) = unblurred[i - k + half]
        for (int k = -half; k <= half; ++k)
            acc += kernel[std::size_t(k + half)] * unblurred[std::size_t(i - k + half)];
        table[std::size_t(i)] = acc / sum;
    }
}

} // namespace fitting
