#pragma once

#include <vector>

// The light across the umbra's edge. Seen from the Moon the Earth's limb
// crosses the Sun's disc almost as a straight edge; the light a point of
// the Moon gets is the share of the limb-darkened solar disc on the open
// side of that edge. It is zero at the umbra's radius and rises over the
// penumbra's width (2 s / a Moon radii, about one Moon diameter): 1.3 % of
// full light a tenth of a Moon radius outside the edge, 6 % at a quarter.
// There is no step and no middle to look for: the edge is where this light
// begins.
namespace fitting {

// The share of a solar disc with limb darkening I = 1 - u (1 - cos) left
// uncovered by a straight edge at h, from -1 (the umbra's edge: nothing) to
// +1 (the penumbra's outer edge: all). Closed form; h is clamped to -1 ... 1.
double PenumbraShare(double h, double limbDarkening = 0.6);

// The penumbra's light as a profile in pixels, blurred by the seeing:
// At(u) is the share at u pixels outside the umbra's edge (negative inside),
// the penumbra `width` pixels wide, convolved with a Gaussian of `sigma`
// pixels. Tabulated up to `reach` pixels outside the edge (further out the
// table holds its last value). At the edge itself the blurred light is a
// fraction of a percent: the blur moves nothing a fit could see.
class PenumbraProfile {
public:
    PenumbraProfile(double width, double sigma, double reach);
    double At(double u) const
    {
        const double i = (u - first) * perStep;
        if (i <= 0)
            return table.front();
        if (i >= double(table.size() - 1))
            return table.back();
        const auto j = std::size_t(i);
        const double f = i - double(j);
        return table[j] + f * (table[j + 1] - table[j]);
    }
    // Where the table begins (pixels, inside the edge): At(u) for any u at
    // or below it is At(Start()).
    double Start() const { return first; }
    double Width() const { return width; }
    double Sigma() const { return sigma; }

private:
    double width, sigma, first, step, perStep; // perStep = 1 / step
    std::vector<double> table;
};

} // namespace fitting
