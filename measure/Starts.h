#pragma once

#include "CircleFit.h"

#include <QString>

#include <map>
#include <optional>

// Starting circles per photograph (eclipse-measure --start FILE.csv), for
// the photographs that detection cannot do: a CSV with a header line that
// names at least the columns file, moon_x, moon_y and moon_r, and perhaps
// umbra_x, umbra_y and umbra_r (pixels of the photograph); other columns
// are ignored, so the CSV of an earlier run serves as it is, its circles
// corrected or copied from a neighbouring photograph where needed. A row's
// empty circle is left to detection.
namespace measure {

struct StartCircles {
    std::optional<fitting::Circle> moon, umbra;
};

class Starts {
public:
    // Reads the file; false with the reason ("line 3: the Moon's radius
    // as a number above 0", ...). At most 64 MiB.
    bool Read(const QString& path, QString& reason);
    // The circles for a photograph: by its path as given on the command
    // line, else by its file name alone.
    StartCircles For(const QString& photo) const;
    bool Empty() const { return byPath.empty(); }

private:
    std::map<QString, StartCircles> byPath, byName;
};

} // namespace measure
