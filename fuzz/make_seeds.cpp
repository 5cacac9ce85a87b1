// Seed corpora for the fuzz targets, from the project's own generators: every
// kind of JPEG the tests make, BMPs of every header and bit depth Qt reads,
// a small DNG, FITS of 16 bits and float, TIFF and PNG of 16 bits.
// Usage: make_seeds <folder>
//   (writes <folder>/{jpeg,bmp,raw,fits,deep,parse,titlepage,summary}/)
#include "EclipseSim.h"
#include "LinearFiles.h"
#include "PhotoGen.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>

namespace {

// The output folder from the command line. main sets it before the first Put, and both Put and the
// scratch path build on it; while it is empty, the paths made from it would start at the file
// system's root.
QString root;

// Stores one seed as root/target/name. A file that cannot be written ends the whole program with
// code 1, so callers need no check of their own; seeds written before that stay on disk.
void Put(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString dir = root + QStringLiteral("/") + QString::fromLatin1(target);
    // mkpath also makes missing parents and is content with a folder that exists, so this may run
    // again for each seed, and the first call creates root itself.
    QDir().mkpath(dir);
    if (!photogen::WriteFile(dir + QStringLiteral("/") + name, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        std::exit(1);
    }
}

// Lets Qt's own BMP writer work into memory, so that Put stays the one place that writes seeds.
// The image's format decides the bit depth the writer sees, which is why main converts the picture
// before each call.
QByteArray Bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Writes the low n bytes of v at offset at, lowest byte first, as BMP headers want them: 70 in
// four bytes becomes 46 00 00 00. The array must already reach to at + n, and n may be at most 4,
// since a shift by 32 bits or more is undefined for a quint32.
void Le(QByteArray& b, int at, quint32 v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A BMP with a 40-byte header around the given palette and pixel bytes.
QByteArray RawBmp(int w, int h, int bits, int compression, const QByteArray& palette, const QByteArray& pixels)
{
    // 14 bytes of file header and 40 of info header. Filling with zeros first leaves the fields
    // not set below (reserved, resolution, colours used) at 0.
    QByteArray b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Le(b, 2, quint32(54 + palette.size() + pixels.size()), 4);
    // The pixels start behind the palette: with 16 palette bytes at 54 + 16 = 70, and without a
    // palette at 54.
    Le(b, 10, quint32(54 + palette.size()), 4);
    Le(b, 14, 40, 4);
    Le(b, 18, quint32(w), 4);
    // A negative height means rows stored from the top. The cast keeps its two's complement, so -2
    // is written as FE FF FF FF.
    Le(b, 22, quint32(h), 4);
    Le(b, 26, 1, 2);
    Le(b, 28, quint32(bits), 2);
    // 0 is uncompressed, 1 is RLE with 8 bits a pixel and 2 is RLE with 4; it has to agree with
    // bits and with how the pixel bytes are coded.
    Le(b, 30, quint32(compression), 4);
    Le(b, 34, quint32(pixels.size()), 4);
    return b + palette + pixels;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);

    // The Moon spans x 9 to 39 and y 5 to 35, inside the frame. The centres lie about 20.5 apart,
    // between 18 - 15 and 18 + 15, so the umbra's edge really crosses the limb.
    const photogen::Eclipse e{.width = 48, .height = 40, .moonX = 24, .moonY = 20, .moonR = 15,
                              .umbraX = 10, .umbraY = 5, .umbraR = 18};
    const QImage picture = photogen::MakeEclipse(e);

    using photogen::JpegColour;
    // Each name becomes a file name, so two equal names would leave one seed fewer. The two flags
    // are progressive and arithmetic coding, in this order; the picture is the same for all, so
    // the seeds differ only in how it is coded.
    struct Kind {
        const char* name;
        photogen::JpegOptions options;
    } kinds[] = {
        {"baseline", {80, false, false, JpegColour::Rgb}},
        {"progressive", {80, true, false, JpegColour::Rgb}},
        {"arithmetic", {80, false, true, JpegColour::Rgb}},
        {"progressive-arithmetic", {80, true, true, JpegColour::Rgb}},
        {"grayscale", {80, false, false, JpegColour::Grayscale}},
        {"grayscale-progressive", {80, true, false, JpegColour::Grayscale}},
        {"cmyk", {80, false, false, JpegColour::Cmyk}},
        {"adobe-cmyk", {80, false, false, JpegColour::AdobeCmyk}},
    };
    for (const Kind& k : kinds)
        Put("jpeg", QString::fromLatin1(k.name) + QStringLiteral(".jpg"), photogen::EncodeJpeg(picture, k.options));

    Put("bmp", QStringLiteral("rgb24.bmp"), Bmp(picture.convertToFormat(QImage::Format_RGB888)));
    Put("bmp", QStringLiteral("argb32.bmp"), Bmp(picture.convertToFormat(QImage::Format_ARGB32)));
    Put("bmp", QStringLiteral("indexed8.bmp"), Bmp(picture.convertToFormat(QImage::Format_Indexed8)));
    Put("bmp", QStringLiteral("mono.bmp"), Bmp(picture.convertToFormat(QImage::Format_Mono)));
    const QByteArray grey4 = QByteArray::fromHex("00000000404040008080800ffffffff00");
    // Run-length pairs of count and palette index: 04 01 04 02 fills the first row of eight, 00 00
    // ends a row and 00 01 ends the bitmap, here after two of the four rows declared.
    Put("bmp", QStringLiteral("rle8.bmp"),
        RawBmp(8, 4, 8, 1, grey4.left(16), QByteArray::fromHex("04010402000003020300020000000001")));
    // With 4 bits a run alternates between two indices: 08 12 is eight pixels 1, 2, 1, 2 and so
    // on. 00 04 then announces four literal pixels, 0 1 2 3, packed in two bytes.
    Put("bmp", QStringLiteral("rle4.bmp"),
        RawBmp(8, 2, 4, 2, grey4.left(16), QByteArray::fromHex("0812000000040123000000000001")));
    // Five bits a channel, low byte first: 1f 00 is 001F, pure blue, then come 03E0 green, 7C00
    // red and black. Two such pixels fill a row of four bytes, so no padding is needed.
    Put("bmp", QStringLiteral("16bit.bmp"), RawBmp(2, 2, 16, 0, QByteArray(), QByteArray::fromHex("1f00e003007c0000")));
    // Rows are padded to a multiple of four bytes: two pixels of 24 bits take 6 bytes and 2 of
    // padding, 16 bytes for both rows.
    Put("bmp", QStringLiteral("top-down.bmp"),
        RawBmp(2, -2, 24, 0, QByteArray(), QByteArray::fromHex("0000ff00ff0000000ff000000ff00000")));
    // The older header of 12 bytes keeps width and height in 16 bits each, so every field after
    // the header's size sits elsewhere than in RawBmp and is set by hand. 14 + 12 = 26 is also
    // where the pixels start.
    QByteArray os2(26, '\0');
    os2[0] = 'B';
    os2[1] = 'M';
    Le(os2, 2, 26 + 12, 4);
    Le(os2, 10, 26, 4);
    Le(os2, 14, 12, 4);
    Le(os2, 18, 2, 2);
    Le(os2, 20, 2, 2);
    Le(os2, 22, 1, 2);
    Le(os2, 24, 24, 2);
    Put("bmp", QStringLiteral("os2.bmp"), os2 + QByteArray::fromHex("0000ff00ff0000000ff000000ff00000").left(16));

    // Spellings at the edges of number reading: a leading space, a plus sign, the least 32-bit
    // integer and one past the greatest, a decimal comma, a bare point before or after the digits,
    // and an exponent too large for a double.
    const char* numbers[] = {"42", " -7", "+8", "-2147483648", "2147483648", "16.85", "16,85",
                             "1e3", ".5", "5.", "-2.5E-3", "1e99999", "0.125"};
    int n = 0;
    for (const char* s : numbers)
        Put("parse", QStringLiteral("n%1").arg(n++), QByteArray(s));

    // The umlauts and the sharp s are single Latin-1 bytes, which are not valid UTF-8 here, and
    // the empty line stands between two filled ones.
    Put("titlepage", QStringLiteral("full.txt"),
        QByteArray("Partielle Mondfinsternis\r\nUntertitel\r\nZeile mit \xe4\xf6\xfc\xdf\r\n\r\nEnde\r\n"));
    Put("titlepage", QStringLiteral("one-line.txt"), QByteArray("Heading only"));
    Put("titlepage", QStringLiteral("empty.txt"), QByteArray());
    Put("titlepage", QStringLiteral("unix.txt"), QByteArray("a\nb\nc\n"));
    // Night files: a results file of both languages and a CSV whose first
    // name holds a comma, a quote and a line break.
    Put("summary", QStringLiteral("results.txt"),
        QByteArray("Position of the shadow (rho',theta',x',y') on the moon\r\n"
                   "/photos/Mofi.JPG\r\n"
                   "                     the moon: x:1800, y:1320, r:920\r\n"
                   "                   the shadow: x: 80, y:3320, r:2440\r\n"
                   "                         rho': 2.867259\r\n"
                   "               position angle: 229.304\xb0\r\n"
                   "                           x':-1.869565\r\n"
                   "                           y':-2.173913\r\n\r\n"
                   "               ratio of radii: 2.652\r\n"
                   "         distance to the moon: 55.9 RE\r\n\r\n"
                   "/photos/Mofi2.JPG\r\n"
                   "                     den Mond: x:1800, y:1320, r:920\r\n"
                   "                 Kernschatten: x: 90, y:3300, r:2440\r\n"
                   "                         rho': 2.85\r\n"
                   "              Positionswinkel: 229.9\xb0\r\n"
                   "                           x':-1.86\r\n"
                   "                           y':-2.16\r\n\r\n"
                   "             Radiusverh\xe4ltnis: 2.652\r\n"
                   "          Entfernung zum Mond: 55.9 RE\r\n\r\n"));
    // Doubled quotes inside a quoted field stand for one, so the first name reads a,"b" then a
    // line break and c.jpg: one record over two lines of the file.
    Put("summary", QStringLiteral("night.csv"),
        QByteArray("file,status,width,height,moon_x,moon_y,moon_r,moon_x_sd,moon_y_sd,moon_r_sd,moon_arc_deg,"
                   "moon_points,umbra_x,umbra_y,umbra_r,umbra_x_sd,umbra_y_sd,umbra_r_sd,umbra_arc_deg,umbra_points,"
                   "k,k_sd,rho,rho_sd,theta_deg,theta_sd_deg,distance_er,distance_sd,time\n"
                   "\"a,\"\"b\"\"\nc.jpg\",ok,800,600,214.0140,403.1293,142.6558,0.0386,0.0226,0.0396,197.23,430,"
                   "560.7632,443.5965,343.7466,1.4419,0.1712,1.4152,42.83,220,2.409593,0.009943,2.447167,0.010179,"
                   "353.3434,0.0218,58.2,0.3,2021-11-19T09:02:11+00:00\n"
                   "b.jpg,ok,800,600,214.0,403.1,142.6,0.04,0.02,0.04,197,430,560.7,443.5,343.7,1.4,0.17,1.4,42,220,"
                   "2.41,0.0099,2.44,0.01,353.3,0.02,58.1,0.3,2021-11-19T09:12:11+00:00\n"));
    // The same as German spreadsheets read it (--csv-format excel-de).
    Put("summary", QStringLiteral("night-de.csv"),
        QByteArray("file;status;width;height;moon_x;moon_y;moon_r;moon_x_sd;moon_y_sd;moon_r_sd;moon_arc_deg;"
                   "moon_points;umbra_x;umbra_y;umbra_r;umbra_x_sd;umbra_y_sd;umbra_r_sd;umbra_arc_deg;umbra_points;"
                   "k;k_sd;rho;rho_sd;theta_deg;theta_sd_deg;distance_er;distance_sd;time\n"
                   "\"a;b.jpg\";ok;800;600;214,0140;403,1293;142,6558;0,0386;0,0226;0,0396;197,23;430;"
                   "560,7632;443,5965;343,7466;1,4419;0,1712;1,4152;42,83;220;2,409593;0,009943;2,447167;0,010179;"
                   "353,3434;0,0218;58,2;0,3;2021-11-19T09:02:11+00:00\n"));
    std::printf("seeds written to %s\n", argv[1]);
    // The linear formats: a small eclipse scene, written to files by the
    // generator's writers and read back as seeds.
    photogen::SimParams sim = photogen::RandomPhysicalSim(7, 48, 32);
    // Fixed circles replace the drawn ones, so that the small scene surely holds an eclipse: the
    // Moon spans x 10 to 38 and y 2 to 30, and the umbra reaches left to x = 60 - 38 = 22, across
    // the disc. k is 38 / 14, about 2.7.
    sim.moonX = 24;
    sim.moonY = 16;
    sim.moonR = 14;
    sim.umbraX = 60;
    sim.umbraY = 16;
    sim.umbraR = 38;
    const photogen::LinearScene scene = photogen::RenderSimLinear(sim);
    const QString scratch = root + QStringLiteral("/scratch");
    // Takes the writer's result as its last argument: arguments are evaluated before the call, so
    // the scratch file is complete when it is opened here. The QFile closes when the lambda
    // returns, before the next writer uses the same path.
    const auto readBack = [&](const char* target, const QString& name, bool written) {
        QFile f(scratch);
        if (!written || !f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            std::exit(1);
        }
        Put(target, name, f.readAll());
    };
    readBack("raw", QStringLiteral("rggb.dng"), photogen::WriteDng(scratch, scene));
    readBack("fits", QStringLiteral("mono16.fits"), photogen::WriteFits(scratch, scene, true));
    readBack("fits", QStringLiteral("rgb-float.fits"), photogen::WriteFits(scratch, scene, false));
    readBack("fits", QStringLiteral("mosaic.fits"), photogen::WriteFitsMosaic(scratch, scene, "GRBG", true));
    readBack("deep", QStringLiteral("rgb16.tiff"), photogen::WriteTiff16(scratch, scene));
    // 16 bits a channel in memory make Qt write a PNG of 16 bits; an image of 8 bits a channel
    // would give an 8-bit file and miss the path to linear luminance. The fill colours are on the
    // scale 0 to 65535.
    QImage deep(24, 16, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(30000, 20000, 10000));
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    deep.save(&pngBuffer, "PNG");
    Put("deep", QStringLiteral("rgb16.png"), png);
    // The scratch file lies beside the corpus folders, not in one, and goes once the last seed has
    // been read back.
    QFile::remove(scratch);
    return 0;
}
