#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

namespace photo {

// A JPEG photograph. Loading reads only the header (the full size); the
// picture is decoded once, directly at the chosen scale with libjpeg's scaled
// decoding, into an RGB32 image that every redraw copies. Grayscale, CMYK
// (Adobe's inverted form too), progressive and arithmetic-coded files work.
// Refusals and libjpeg's fatal errors throw base::Fehler with the path.
class TJpegPicture {
public:
    // Largest working memory a decode may take (the decoded picture plus, for
    // progressive files, libjpeg's whole-image coefficient buffer): a quarter
    // of the lowest of the physical memory, the memory cgroup's limit and
    // the address-space and data-segment limits, at most 4 GiB. A
    // 150-megapixel camera file at full size needs about 1.1 GB.
    static std::uint64_t MemoryLimit();
    // Overrides MemoryLimit() (0: back to the machine's); the fuzzers use it.
    static void SetMemoryLimit(std::uint64_t bytes);
    // No real photograph has more scans; files with thousands of tiny scans
    // make the decoder rework the whole image for each one.
    static constexpr int MaxScans = 200;

    void LoadFromFile(const QString& path);
    // Whether a refusal for size advises a larger reduction: the interactive
    // program asks the user for one; eclipse-measure always decodes at full
    // size and has none to offer.
    void SetReductionAdvice(bool on) { reductionAdvice = on; }
    int Width() const { return width; }
    int Height() const { return height; }
    // 1, 2, 4 or 8; discards a picture decoded at another scale.
    void SetScale(int reduction);
    int Scale() const { return scale; }
    // Only the output rows first ... first + count - 1 at the chosen scale
    // are decoded (the rows above are skipped, decoding stops after the
    // last); count 0: the whole picture. Discards a picture decoded with
    // other rows. Image() then holds just these rows.
    void SetRows(int first, int count);
    int FirstRow() const { return rowFirst; }
    // The picture at the chosen scale, decoded on first use.
    const QImage& Image();
    bool Decoded() const { return !image.isNull(); }
    // libjpeg's first warning of the decode (a damaged or truncated file that
    // could be decoded in part), empty for a clean file.
    const QString& Warning() const { return warning; }
    // How often the file has been decoded (tests use it).
    int DecodeCount() const { return decodes; }
    // A picture no longer needed (the last photograph's): the next decode
    // writes into it when its size matches, sparing a fresh allocation and
    // its page faults. A batch of photographs of one camera reuses one.
    void Recycle(QImage&& old) { recycled = std::move(old); }

private:
    QString path;
    int width = 0, height = 0;
    int scale = 1;
    int rowFirst = 0, rowCount = 0;
    QImage image, recycled;
    QString warning;
    int decodes = 0;
    bool reductionAdvice = true;
};

// A picture of the given size in Format_RGB32, its pixels not cleared. Large
// ones are backed by transparent huge pages, which makes writing them once
// several times cheaper; they behave as any QImage (copies detach).
QImage NewPicture(int width, int height);

// TJpegPicture::MemoryLimit() from its inputs, apart for the tests: the
// physical memory (0: unknown), /proc/self/cgroup's text file, the cgroup
// file system's root, and RLIMIT_AS and RLIMIT_DATA (all ones: none).
std::uint64_t MemoryCeiling(std::uint64_t physical, const QString& procSelfCgroup, const QString& cgroupRoot,
                            std::uint64_t addressSpace, std::uint64_t dataSegment);

// A BMP photograph, read with Qt's reader; shown at full size.
class TBmpPicture {
public:
    // Qt's reader refuses pictures above this many megabytes of pixels;
    // 2048 lets a camera-sized BMP (8000 x 6000 x 4 bytes) through.
    static int AllocationLimitMB;

    void LoadFromFile(const QString& path);
    // A picture read elsewhere (an 8-bit TIFF or PNG), converted to RGB32.
    void Adopt(const QImage& picture)
    {
        image = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    }
    int Width() const { return image.width(); }
    int Height() const { return image.height(); }
    const QImage& Image() const { return image; }

private:
    QImage image;
};

} // namespace photo
