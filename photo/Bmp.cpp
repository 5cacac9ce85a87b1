#include "Pictures.h"

#include "Fehler.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// TBmpPicture: Qt's reader behind the checks of the declared size against
// the file's length.
namespace photo {

int TBmpPicture::AllocationLimitMB = 2048;

namespace {

std::uint32_t Le32(const QByteArray& b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t Le16(const QByteArray& b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

struct BmpHeader {
    bool parsed = false; // a header this check understands
    long long width = 0, height = 0, bits = 0, compression = 0;
    std::uint32_t offset = 0;
    long long fileSize = 0;
    bool RunLength() const { return compression == 1 || compression == 2; }
};

BmpHeader ReadBmpHeader(QFile& f)
{
    BmpHeader b;
    const QByteArray head = f.read(34);
    if (head.size() < 26 || head[0] != 'B' || head[1] != 'M')
        return b;
    b.fileSize = f.size();
    b.offset = Le32(head, 10);
    const std::uint32_t infoSize = Le32(head, 14);
    if (infoSize == 12) {
        b.width = Le16(head, 18);
        b.height = Le16(head, 20);
        b.bits = Le16(head, 24);
    } else if (infoSize >= 40 && head.size() >= 34) {
        b.width = std::int32_t(Le32(head, 18));
        b.height = std::int32_t(Le32(head, 22));
        b.bits = Le16(head, 28);
        b.compression = Le32(head, 30);
    } else {
        return b;
    }
    b.parsed = true;
    return b;
}

// Qt's reader reports success for an uncompressed BMP whose file ends before
// its pixel data does (the missing rows are simply never read); and a
// run-length BMP of a few bytes may declare any size (its end-of-bitmap
// code leaves the rest undefined), which cost seconds and gigabytes before
// showing black. Empty text when the declared data fit into the file.
QString CheckBmpLength(const QString& path, BmpHeader& b)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    b = ReadBmpHeader(f);
    if (!b.parsed || b.width <= 0 || b.height == 0)
        return QString(); // Qt refuses those itself
    const long long height = b.height < 0 ? -b.height : b.height;
    const long long available = b.fileSize - static_cast<long long>(b.offset);
    if (b.RunLength()) {
        // Every two bytes of run-length data describe at most 255 pixels;
        // skips (delta codes) are allowed a million pixels beyond that.
        const long long most = 128 * std::max(0LL, available) + (1LL << 20);
        if (b.width > most / height) // width * height could overflow
            return QStringLiteral("it declares %1 x %2 pixels, but its %3 bytes of run-length data can describe "
                                  "at most %4")
                .arg(b.width).arg(height).arg(std::max(0LL, available)).arg(most);
        return QString();
    }
    if (b.compression != 0 && b.compression != 3)
        return QString(); // other codings: the reader checks them itself
    // Qt refuses other depths itself.
    if (b.bits != 1 && b.bits != 4 && b.bits != 8 && b.bits != 16 && b.bits != 24 && b.bits != 32)
        return QString();
    const long long rowBytes = (b.width * b.bits + 31) / 32 * 4; // w < 2^31, bits <= 32: no overflow
    // height * rowBytes could overflow: compare by division instead.
    if (available < 0 || height > available / rowBytes)
        return QStringLiteral("the file is truncated: it holds %1 bytes, its %2 x %3 pixels need %4 more from byte %5")
            .arg(b.fileSize).arg(b.width).arg(height).arg(static_cast<double>(rowBytes) * height, 0, 'f', 0).arg(b.offset);
    return QString();
}

} // namespace

void TBmpPicture::LoadFromFile(const QString& path)
{
    image = QImage();
    QImageReader::setAllocationLimit(AllocationLimitMB);
    BmpHeader header;
    if (const QString problem = CheckBmpLength(path, header); !problem.isEmpty())
        throw base::Fehler(QStringLiteral("Cannot read the BMP picture \"%1\": %2").arg(path, problem));
    QImageReader reader(path, "bmp");
    reader.setAutoTransform(false);
    // BMP only: where the BMP reader cannot read a file, Qt's reader would
    // try every other format by the file's content, past the checks here,
    // which know a BMP's header only (a 28-byte GIF declaring 18759 x 14150
    // pixels cost a gigabyte that way).
    reader.setAutoDetectImageFormat(false);
    // The size as Qt's reader understands the header, which need not be how
    // the check above did (a 36-byte file with a nonsensical header size
    // became 17997 x 11519 pixels, 829 MB, to Qt). No BMP describes more
    // than 128 pixels per byte (two-byte runs of 255 pixels; eight per byte
    // uncompressed), and skips are allowed a million pixels. Qt reports a
    // negative height as an invalid size and still reads that many rows (a
    // 34-byte file became 4096 x -23808, 390 MB): the sizes count as they are
    // long.
    {
        const QSize declared = reader.size();
        const long long width = std::llabs(declared.width()), height = std::llabs(declared.height());
        const long long most = 128 * std::max(0LL, header.fileSize > 0 ? header.fileSize : QFileInfo(path).size()) +
                               (1LL << 20);
        if (width > 0 && height > 0 && width > most / height)
            throw base::Fehler(QStringLiteral("Cannot read the BMP picture \"%1\": it declares %2 x %3 pixels, more "
                                                 "than its %4 bytes can describe")
                                      .arg(path).arg(width).arg(height)
                                      .arg(QFileInfo(path).size()));
    }
    QImage read;
    if (header.parsed && header.RunLength() && header.width > 0 && header.height != 0) {
        // Where run-length data end early (or skip), Qt leaves the pixels
        // as the allocation found them. Its reader keeps a picture of the
        // right size and format that it is given, so it gets one filled
        // with the last palette index, which becomes black below unless the
        // file's palette uses all 256 entries: the same file always shows
        // the same pixels.
        read = QImage(int(header.width), int(header.height < 0 ? -header.height : header.height),
                      QImage::Format_Indexed8);
        if (!read.isNull())
            read.fill(255);
    }
    if (!reader.read(&read) || read.isNull()) {
        // Qt says "Unable to read image data" also when the picture's memory
        // could not be had: say which it was.
        const QSize size = reader.size();
        if (size.isValid() && QImage(size, QImage::Format_RGB32).isNull())
            throw base::Fehler(QStringLiteral("Cannot read the BMP picture \"%1\": not enough memory for %2 x %3 pixels")
                                   .arg(path).arg(size.width()).arg(size.height()));
        throw base::Fehler(
            QStringLiteral("Cannot read the BMP picture \"%1\": %2").arg(path, reader.errorString()));
    }
    if (read.format() == QImage::Format_Indexed8 && read.colorCount() < 256) {
        QList<QRgb> colours = read.colorTable();
        colours.resize(256, qRgb(0, 0, 0));
        read.setColorTable(colours);
    }
    image = read.format() == QImage::Format_RGB32 ? std::move(read)
                                                  : read.convertToFormat(QImage::Format_RGB32);
}

} // namespace photo
