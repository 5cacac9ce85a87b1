#include "MeasureState.h"

#include "KernGraf.h"

#include <algorithm>
#include <climits>

namespace eclipse {

namespace {
std::unique_ptr<TMeasureState>& Instance()
{
    static std::unique_ptr<TMeasureState> state = std::make_unique<TMeasureState>();
    return state;
}

// Screen coordinate of a picture coordinate; sums in 64 bits, clamped so
// that a circle far off the screen stays far off it.
int ScreenCoordinate(std::int32_t picture, std::int32_t offset)
{
    const long long v = static_cast<long long>(picture) + offset;
    return int(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
}
} // namespace

TMeasureState& MeasureState() { return *Instance(); }

void ResetMeasureState() { Instance() = std::make_unique<TMeasureState>(); }

void DrawCircle(std::int32_t x, std::int32_t y, std::int32_t r)
{
    const TMeasureState& m = MeasureState();
    kern::DrawArc(ScreenCoordinate(x, m.PicX), ScreenCoordinate(y, m.PicY), r, 0, 360);
}

void EraseCircle(std::int32_t x, std::int32_t y, std::int32_t r)
{
    kern::SetDrawColour(kern::Black);
    DrawCircle(x, y, r);
    kern::SetDrawColour(kern::LightRed);
}

} // namespace eclipse
