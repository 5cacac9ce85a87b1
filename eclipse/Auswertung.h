#pragma once

#include <QString>
#include <QStringList>

namespace eclipse {

struct Circle;

// The header line of the results file, the same in both languages.
inline const QString ResultsHeader = QStringLiteral("Position of the shadow (rho',theta',x',y') on the moon");

// The eleven lines of one results block, without line ends.
// Requires moon.r != 0 and a finite, non-zero moonRadius (radians).
QStringList ComposeBlock(int language, const QString& picturePath, const Circle& moon, const Circle& shadow,
                         int reduction, long double moonRadius, long double rotationAngle);

// The creation step of the results file: only while ResultsOpen is false,
// the file PicFolder + ResultsFileName is created (emptied), ResultsOpen set
// and the header line written.
void CreateResultsFile();

// Clears the screen, shows the results of the two confirmed circles and
// appends their block to the results file, which is then on disk.
void Evaluate();

} // namespace eclipse
