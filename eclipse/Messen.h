#pragma once

#include <QString>
#include <cstdint>

namespace eclipse {

// One step of the fitting: takes at most one key code and acts on it.
void MeasureStep();
void BeginPause();
void EndPause();
void CircleReadout();
void ShowKeyHints();
void ListCircles();

// "Ergebnis01.bmp" ... "Ergebnis99.bmp"; from 100 on the number is written
// whole ("Ergebnis100.bmp"), so no later snapshot reuses an earlier name.
QString SnapshotName(std::int32_t number);

} // namespace eclipse
