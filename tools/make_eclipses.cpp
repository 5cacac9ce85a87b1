// Writes synthetic eclipse photographs with known circles and their truth:
//   make_eclipses DIR COUNT [WIDTHxHEIGHT] [FIRST_SEED] [ramp|physical|small|deep|overexposed] [FORMAT] [TIMES] [CUT]
// (the kind: the physical shadow, see EclipseSim.h; ramp or none: the ramp's;
// real-physical, real-small, real-deep, real-overexposed: the same with the
// real Moon's face, see WithRealFace; mirrored-KIND: that face mirrored)
// DIR/sim-<seed>.jpg (quality 80 ... 95; every fifth one a 24-bit BMP), or
// with FORMAT the same scenes as dng (a camera's RAW), fits (16-bit mono),
// fits-rgb (float RGB), fits-bayer (a one-shot colour camera's 16-bit RGGB
// mosaic, rows from the top) or tiff (16-bit RGB), all linear; and
// DIR/truth.csv: file,moon_x,moon_y,moon_r,umbra_x,umbra_y,umbra_r,k.
// TIMES (default 1) multiplies each scene's exposure, its noise the same:
// the same scenes at x0.5 ... x4 are an exposure sweep.
// CUT (left:F, right:F, top:F or bottom:F) moves each scene, Moon and shadow
// together, so that the share F (0 ... 0.5) of the Moon's diameter lies
// beyond that edge of the frame, as a Moon framed too tightly.
#include "EclipseSim.h"
#include "LinearFiles.h"
#include "PhotoGen.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_eclipses DIR COUNT [WIDTHxHEIGHT] [FIRST_SEED] "
                             "[ramp|[real-|mirrored-]physical|small|deep|overexposed] [jpg|dng|fits|fits-rgb|fits-bayer|tiff] [TIMES]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    int w = 1600, h = 1200;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &w, &h) != 2)
        return 2;
    const unsigned first = argc > 4 ? unsigned(std::atoi(argv[4])) : 1;
    photogen::SimKind kind = photogen::SimKind::Mixed;
    // "real-" before a physical kind: the real Moon's face (WithRealFace);
    // "mirrored-": the same mirrored, as through a star diagonal.
    const std::string kindName = argc > 5 ? argv[5] : "ramp";
    const bool mirrored = kindName.rfind("mirrored-", 0) == 0;
    const bool realFace = mirrored || kindName.rfind("real-", 0) == 0;
    const std::size_t prefix = mirrored ? 9 : realFace ? 5 : 0;
    const bool physical = argc > 5 && photogen::ParseSimKind(kindName.substr(prefix), kind);
    if (argc > 5 && !physical && kindName != "ramp")
        return 2;
    const std::string format = argc > 6 ? argv[6] : "jpg";
    if (format != "jpg" && format != "dng" && format != "fits" && format != "fits-rgb" && format != "fits-bayer" &&
        format != "tiff")
        return 2;
    const double times = argc > 7 ? std::atof(argv[7]) : 1.0;
    if (!(times > 0 && times < 1000))
        return 2;
    char edge[8] = "";
    double cut = 0;
    if (argc > 8 && (std::sscanf(argv[8], "%7[a-z]:%lf", edge, &cut) != 2 || !(cut >= 0 && cut <= 0.5) ||
                     (std::string(edge) != "left" && std::string(edge) != "right" && std::string(edge) != "top" &&
                      std::string(edge) != "bottom")))
        return 2;
    QDir().mkpath(dir);
    std::FILE* truth = std::fopen(QDir(dir).filePath(QStringLiteral("truth.csv")).toLocal8Bit().constData(), "w");
    if (!truth)
        return 1;
    std::fprintf(truth, "file,moon_x,moon_y,moon_r,umbra_x,umbra_y,umbra_r,k\n");
    for (int i = 0; i < count; ++i) {
        const unsigned seed = first + unsigned(i);
        photogen::SimParams p =
            physical ? photogen::RandomPhysicalSim(seed, w, h, kind) : photogen::RandomSim(seed, w, h);
        if (realFace)
            p = photogen::WithRealFace(p);
        p.faceMirrored = mirrored;
        p.exposure *= times;
        if (argc > 8) {
            // The Moon's centre (1 - 2 F) radii inside the frame's edge.
            const double in = (1 - 2 * cut) * p.moonR;
            const std::string e = edge;
            const double dx = e == "left" ? in - p.moonX : e == "right" ? w - in - p.moonX : 0;
            const double dy = e == "top" ? in - p.moonY : e == "bottom" ? h - in - p.moonY : 0;
            p.moonX += dx;
            p.umbraX += dx;
            p.moonY += dy;
            p.umbraY += dy;
        }
        const bool bmp = format == "jpg" && i % 5 == 4;
        const QString suffix = bmp                             ? QStringLiteral("bmp")
                               : format.rfind("fits", 0) == 0 ? QStringLiteral("fits")
                                                              : QString::fromStdString(format);
        const QString name = QStringLiteral("sim-%1.%2").arg(seed).arg(suffix);
        const QString path = QDir(dir).filePath(name);
        bool ok;
        if (format != "jpg") {
            const photogen::LinearScene scene = photogen::RenderSimLinear(p);
            ok = format == "dng"          ? photogen::WriteDng(path, scene)
                 : format == "tiff"       ? photogen::WriteTiff16(path, scene)
                 : format == "fits-bayer" ? photogen::WriteFitsMosaic(path, scene, "RGGB", true)
                                          : photogen::WriteFits(path, scene, format == "fits");
        } else {
            const QImage image = photogen::RenderSim(p);
            photogen::JpegOptions o;
            o.quality = 80 + int(seed * 7 % 16);
            ok = bmp ? image.convertToFormat(QImage::Format_RGB888).save(path, "BMP")
                     : photogen::WriteFile(path, photogen::EncodeJpeg(image, o));
        }
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
        std::fprintf(truth, "%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.6f\n", name.toLocal8Bit().constData(), p.moonX, p.moonY,
                     p.moonR, p.umbraX, p.umbraY, p.umbraR, p.umbraR / p.moonR);
    }
    return std::fclose(truth) == 0 ? 0 : 1;
}
