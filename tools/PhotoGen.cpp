/*
 * Draws a simple eclipse directly in 8-bit values and encodes pictures as JPEG in memory, in the
 * colour spaces and scan layouts a decoder may meet. The drawing depends only on its parameters:
 * its texture is hashed from pixel position and seed, so the same Eclipse gives the same picture.
 * The encoder reports libjpeg's errors as C++ exceptions, while writing the bytes to disk reports
 * failure by its result.
 */
#include "PhotoGen.h"

#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace photogen {

namespace {

// Deterministic value noise in 0 ... 1.
double Hash(int x, int y, unsigned seed)
{
    // Unsigned arithmetic wraps by definition, so negative coordinates and large products are
    // fine. The low 16 bits give the result, both ends included.
    unsigned h = unsigned(x) * 374761393u + unsigned(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Blends the hashes of the four surrounding grid points, so the noise is continuous across cells:
// at (2.25, 0) it is 0.75 of point 2 and 0.25 of point 3. Rounding down, not towards zero, keeps
// fx and fy in 0 ... 1 for negative input.
double Smooth(double x, double y, unsigned seed)
{
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double a = Hash(x0, y0, seed), b = Hash(x0 + 1, y0, seed);
    const double c = Hash(x0, y0 + 1, seed), d = Hash(x0 + 1, y0 + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

void ThrowJpegError(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    // libjpeg requires that error_exit does not return, and its default handler ends the process.
    // The exception reaches the catch in EncodeJpeg, which cleans up and rethrows.
    throw std::runtime_error(text);
}

} // namespace

QImage MakeEclipse(const Eclipse& e)
{
    QImage image(e.width, e.height, QImage::Format_RGB32);
    const double scale = e.moonR / 40.0; // texture features scale with the disk
    for (int y = 0; y < e.height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < e.width; ++x) {
            // Pixel centres lie at half-integers here, so the upper-left one is at (0.5, 0.5),
            // unlike the (0, 0) of EclipseSim.h.
            const double dm = std::hypot(x + 0.5 - e.moonX, y + 0.5 - e.moonY);
            if (dm > e.moonR) {
                const int sky = 8 + int(6 * Hash(x, y, e.seed));
                row[x] = qRgb(sky, sky, sky + 4);
                continue;
            }
            // Maria and highlands, with a little limb darkening.
            const double t = 0.55 * Smooth(x / (6 * scale), y / (6 * scale), e.seed) +
                             0.3 * Smooth(x / (2 * scale), y / (2 * scale), e.seed + 7) +
                             0.15 * Hash(x, y, e.seed + 3);
            const double limb = 0.75 + 0.25 * std::sqrt(std::max(0.0, 1 - (dm / e.moonR) * (dm / e.moonR)));
            // The weights of t add up to 1 and limb runs from 1 at the centre to 0.75 at the edge,
            // so v stays within 90 ... 240.
            double v = (120 + 120 * t) * limb;
            double r = v, g = v * 0.97, b = v * 0.92;
            const double du = std::hypot(x + 0.5 - e.umbraX, y + 0.5 - e.umbraY);
            if (du < e.umbraR) {
                // The umbra: dark and reddish, a soft edge a few pixels wide.
                r *= 0.22;
                g *= 0.10;
                b *= 0.08;
            } else if (du < e.umbraR + 3) {
                // The ramp lies wholly outside umbraR and meets both sides without a step: 1.5
                // pixels out, f is 0.5 and red is multiplied by 0.61.
                const double f = (du - e.umbraR) / 3;
                r *= 0.22 + 0.78 * f;
                g *= 0.10 + 0.90 * f;
                b *= 0.08 + 0.92 * f;
            }
            row[x] = qRgb(int(std::min(255.0, r)), int(std::min(255.0, g)), int(std::min(255.0, b)));
        }
    }
    return image;
}

// The centres are hypot(1271, 2067) = 2426.5 pixels apart, so the umbra covers 2700 + 1000 -
// 2426.5 = 1273.5 of the 2000 pixels of diameter.
Eclipse CameraSample()
{
    // k = 2.7 as the sky has it (with the Moon's angular radius of 15.5'
    // the distance comes out near 60 Earth radii); 64 % of the diameter in
    // the umbra.
    return {.width = 6000, .height = 4000, .moonX = 3000, .moonY = 2000, .moonR = 1000,
            .umbraX = 1729, .umbraY = -67, .umbraR = 2700};
}

QByteArray EncodeJpeg(const QImage& source, const JpegOptions& options)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = ThrowJpegError;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    QByteArray out;
    try {
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = JDIMENSION(image.width());
        cinfo.image_height = JDIMENSION(image.height());
        int components = 3;
        switch (options.colour) {
        case JpegColour::Rgb:
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_RGB;
            break;
        case JpegColour::Grayscale:
            cinfo.input_components = components = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
            break;
        case JpegColour::Cmyk:
        case JpegColour::AdobeCmyk:
            cinfo.input_components = components = 4;
            cinfo.in_color_space = JCS_CMYK;
            break;
        }
        // Needs in_color_space, and resets the other parameters, so every choice below has to come
        // after it.
        jpeg_set_defaults(&cinfo);
        if (options.colour == JpegColour::Cmyk || options.colour == JpegColour::AdobeCmyk) {
            jpeg_set_colorspace(&cinfo, JCS_CMYK);
            // jpeg_set_colorspace switches the Adobe marker on for CMYK, so the flag is set after
            // that call.
            cinfo.write_Adobe_marker = options.colour == JpegColour::AdobeCmyk;
        }
        jpeg_set_quality(&cinfo, options.quality, TRUE);
        cinfo.arith_code = options.arithmetic;
        // Declared outside the branch because cinfo keeps a pointer to its data until compression
        // ends.
        std::vector<jpeg_scan_info> script;
        if (options.manyScans && components == 1) {
            script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
            for (int k = 1; k < 64; ++k) {
                // Each coefficient k is first sent without its lowest three bits, then refined by
                // one bit in each of three scans (3 to 2, 2 to 1, 1 to 0). With the DC scan that
                // makes 1 + 63 * 4 = 253.
                script.push_back({1, {0, 0, 0, 0}, k, k, 0, 3});
                for (int al = 2; al >= 0; --al)
                    script.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
            }
            cinfo.scan_info = script.data();
            cinfo.num_scans = int(script.size());
        } else if (options.progressive) {
            jpeg_simple_progression(&cinfo);
        }
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<unsigned char> row(std::size_t(image.width()) * components);
        while (cinfo.next_scanline < cinfo.image_height) {
            const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(int(cinfo.next_scanline)));
            for (int x = 0; x < image.width(); ++x) {
                const int r = qRed(in[x]), g = qGreen(in[x]), b = qBlue(in[x]);
                unsigned char* p = &row[std::size_t(x) * components];
                if (components == 3) {
                    p[0] = (unsigned char)r;
                    p[1] = (unsigned char)g;
                    p[2] = (unsigned char)b;
                } else if (components == 1) {
                    p[0] = (unsigned char)qGray(r, g, b);
                } else {
                    // Simple inks: K from the brightest channel.
                    const int k = 255 - std::max({r, g, b});
                    // Pure black (k = 255) would divide by zero, so it gets no coloured ink. RGB
                    // 200, 100, 50 gives k = 55, c = 0, m = 127, yy = 191.
                    const int c = k == 255 ? 0 : (255 - r - k) * 255 / (255 - k);
                    const int m = k == 255 ? 0 : (255 - g - k) * 255 / (255 - k);
                    const int yy = k == 255 ? 0 : (255 - b - k) * 255 / (255 - k);
                    // Adobe's CMYK files store inks inverted, 0 being full ink.
                    const bool inverted = options.colour == JpegColour::AdobeCmyk;
                    p[0] = (unsigned char)(inverted ? 255 - c : c);
                    p[1] = (unsigned char)(inverted ? 255 - m : m);
                    p[2] = (unsigned char)(inverted ? 255 - yy : yy);
                    p[3] = (unsigned char)(inverted ? 255 - k : k);
                }
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        // Copied only after jpeg_finish_compress, which writes out the last data and sets buffer
        // and size.
        out = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    } catch (...) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw;
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Comparing sizes catches a short write, and lets empty input succeed with an empty file.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

} // namespace photogen
