#pragma once

#include <vector>

namespace photo {

// The full Moon's near side as an albedo map, built into the program (see
// data/README): equirectangular, grey values over 255 (the map's own
// scale, not calibrated albedo), row by row from the north; the columns'
// centres from `west` to `east` longitude, the rows' from `north` to
// `south` latitude, degrees (selenographic: east towards Mare Crisium).
struct MoonAlbedo {
    std::vector<float> albedo;
    int columns = 0, rows = 0;
    double west = 0, east = 0, south = 0, north = 0;
};

// The map, decoded once (later calls share it); empty (no values) where it
// cannot be read, which only a broken build makes.
const MoonAlbedo& NearSideAlbedo();

} // namespace photo
