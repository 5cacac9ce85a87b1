// Makes the sample photographs a newcomer can measure at once:
//   eclipse-6000x4000.jpg  a camera-sized JPEG (reduce it by 4 on screen)
//   eclipse-small.bmp      a small BMP that fits any screen
// Usage: make_samples <folder>
#include "PhotoGen.h"

#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const QByteArray jpeg = photogen::EncodeJpeg(photogen::MakeEclipse(photogen::CameraSample()));
    photogen::Eclipse small;
    small.width = 640;
    small.height = 480;
    small.moonX = 330;
    small.moonY = 250;
    small.moonR = 160;
    small.umbraX = 200;
    small.umbraY = 40;
    small.umbraR = 300;
    const QImage bmp = photogen::MakeEclipse(small);
    if (!photogen::WriteFile(folder + QStringLiteral("/eclipse-6000x4000.jpg"), jpeg) ||
        !bmp.save(folder + QStringLiteral("/eclipse-small.bmp"), "BMP")) {
        std::fprintf(stderr, "cannot write the samples into %s\n", argv[1]);
        return 1;
    }
    std::printf("samples written to %s\n", argv[1]);
    return 0;
}
