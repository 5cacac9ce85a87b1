#pragma once

#include <QImage>
#include <QString>
#include <utility>

namespace eclipse {

// One new measurement: set-up on the first call, the photograph chosen and
// loaded, the questions, then StartMeasurement. Returns at once unless the
// main window is the active window, or while a new input is already under
// way further up the stack.
void NewInput();
void StartMeasurement();

// The full-size width and height of the photograph.
std::pair<int, int> LoadPicture(const QString& fileName);
std::pair<int, int> LoadJpegPicture(const QString& fileName);
std::pair<int, int> LoadBmpPicture(const QString& fileName);
// Assist mode: the format told by the file's content, not its name: JPEG,
// BMP, and the linear formats (camera RAW, FITS, 16-bit TIFF and PNG) into
// MeasureState().LinearPicture (8-bit TIFF and PNG as a BMP). A format not
// read throws base::Fehler naming it and the formats that are, in the
// chosen language.
std::pair<int, int> LoadAnyPicture(const QString& fileName);
// The picture reduced by `reduction` as it is shown: grey block means.
QImage ReducedPicture(const QImage& picture, int reduction);

void DrawPictureAt(int x, int y);
void DrawPicture();
void DrawStatusLine();

// The JPEG test of picture names: ".JPG" or ".JPEG" anywhere in the
// upper-cased name (moon.jpg.bmp is a JPEG, moon.jpe is not).
bool IsJpegName(const QString& name);

// True while NewInput runs (its dialogs are open).
bool NewInputRunning();

} // namespace eclipse
