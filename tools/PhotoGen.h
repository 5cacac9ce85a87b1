#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Test photographs of a partial lunar eclipse with known geometry: a textured
// bright disk (the Moon) on a dark sky, darkened inside a circle (the umbra).
namespace photogen {

struct Eclipse {
    int width = 640, height = 480;
    double moonX = 320, moonY = 240, moonR = 150;   // pixels of this picture
    double umbraX = 320, umbraY = 20, umbraR = 380; // pixels of this picture
    unsigned seed = 1;
};

QImage MakeEclipse(const Eclipse& e);

// The camera-sized sample: 6000 x 4000, the Moon at (3000, 2000) with radius
// 1000, partly covered by the umbra.
Eclipse CameraSample();

enum class JpegColour { Rgb, Grayscale, Cmyk, AdobeCmyk };

struct JpegOptions {
    int quality = 92;
    bool progressive = false;
    bool arithmetic = false;
    JpegColour colour = JpegColour::Rgb;
    // A valid progressive script of 253 scans (greyscale only): every AC
    // coefficient in a band of its own, refined bit by bit.
    bool manyScans = false;
};

// Encodes with libjpeg; 4:2:0 chroma subsampling for colour files.
QByteArray EncodeJpeg(const QImage& image, const JpegOptions& options = {});

// Writes bytes to path; false on any failure.
bool WriteFile(const QString& path, const QByteArray& bytes);

} // namespace photogen
