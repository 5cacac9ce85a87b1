#include "MoonAlbedo.h"

#include <QImage>

namespace photo {

namespace {

MoonAlbedo Load()
{
    MoonAlbedo map;
    const QImage image = QImage(QStringLiteral(":/moon/moon_near_side.png")).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return map;
    map.columns = image.width();
    map.rows = image.height();
    map.albedo.resize(std::size_t(map.columns) * std::size_t(map.rows));
    for (int y = 0; y < map.rows; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < map.columns; ++x)
            map.albedo[std::size_t(y) * std::size_t(map.columns) + std::size_t(x)] = float(row[x]) / 255.0f;
    }
    // Cut from a 4096 x 2048 map of the whole Moon (its columns' left edges
    // at -180 + 360 i / 4096 degrees) at its columns 910 ... 3185 and halved:
    // column i's centre stands where the source's column 911 + 2 i begins.
    map.west = (911.0 / 4096) * 360 - 180;
    map.east = ((911.0 + 2 * (map.columns - 1)) / 4096) * 360 - 180;
    map.north = 90 - (1.0 / 2048) * 180;
    map.south = 90 - ((1.0 + 2 * (map.rows - 1)) / 2048) * 180;
    return map;
}

} // namespace

const MoonAlbedo& NearSideAlbedo()
{
    static const MoonAlbedo map = Load();
    return map;
}

} // namespace photo
