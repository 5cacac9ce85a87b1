#pragma once

#include "NightFiles.h"

#include <QString>

#include <vector>

// The night's plot as SVG.
namespace measure {

// Writes the SVG with its two panels; false with the reason on failure.
bool WritePlot(const QString& path, const std::vector<NightRow>& rows, QString& reason);

} // namespace measure
