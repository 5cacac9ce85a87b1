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
    // Both with k = 2.7, as the sky has it.
    const photogen::Eclipse small{.width = 640, .height = 480, .moonX = 330, .moonY = 250, .moonR = 160,
                                     .umbraX = 130, .umbraY = -72, .umbraR = 432};
    const QImage bmp = photogen::MakeEclipse(small);
    if (!photogen::WriteFile(folder + QStringLiteral("/eclipse-6000x4000.jpg"), jpeg) ||
        !bmp.save(folder + QStringLiteral("/eclipse-small.bmp"), "BMP")) {
        std::fprintf(stderr, "cannot write the samples into %s\n", argv[1]);
        return 1;
    }
    std::printf("samples written to %s\n", argv[1]);
    return 0;
}
