// Camera RAW through LibRaw, kept linear for the edge fits. LibRaw runs in a
// child process: a file that makes it overrun a buffer (Debian's 0.20 aborts
// on one a fuzzer found in seconds) ends the child, not the program.
#include "LinearPhoto.h"

#include "Fehler.h"
#include "Pictures.h"

#include <QFile>
#include <QFileInfo>

#include <libraw/libraw.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace photo {

namespace {

[[noreturn]] void Refuse(const QString& path, const QString& reason)
{
    throw base::Fehler(QStringLiteral("Cannot read the camera RAW file \"%1\": %2").arg(path, reason));
}

// No real RAW file stores more than this many pixels per byte (lossless
// compression of a sensor's noisy 12-14 bits keeps about a byte a pixel,
// lossy ones half that); a small file declaring a huge picture is refused
// before its decoding takes time and memory.
constexpr std::uint64_t MostPixelsPerByte = 16;

// How long the child may go without sending anything: a camera's largest
// RAW file is decoded in a few seconds.
constexpr int QuietMs = 60000;

// What the child sends, in this order: a Header, `warningBytes` of the
// warning (UTF-8), `errorBytes` of the refusal's reason (UTF-8; then
// nothing else), and on success height rows of width x 3 16-bit values
// (red, green, blue, 0 ... 65535 between the black and the white level).
struct Header {
    std::int32_t width = 0, height = 0;
    std::int32_t warningBytes = 0, errorBytes = 0;
};

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// LibRaw's report of damaged data (it goes on with the rest black): kept
// as the photo's warning instead of printed.
void DataError(void* warning, const char* /*file*/, const int offset)
{
    auto& text = *static_cast<std::string*>(warning);
    if (text.empty())
        text = offset < 0 ? "the file ends early" : "damaged data at byte " + std::to_string(offset);
}

// In the child: opens, checks and develops the file, and sends the result.
// Returns the reason of a refusal, empty when the picture was sent.
std::string Develop(const char* name, std::uint64_t fileSize, int out)
{
    auto raw = std::make_unique<LibRaw>();
    std::string warning;
    raw->set_dataerror_handler(DataError, &warning);
    if (const int code = raw->open_file(name); code != LIBRAW_SUCCESS)
        return libraw_strerror(code);
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    const std::uint64_t pixels = std::uint64_t(s.width) * s.height;
    const std::uint64_t rawPixels = std::uint64_t(s.raw_width) * s.raw_height;
    if (s.width < 2 || s.height < 2)
        return "it declares no picture";
    if (std::max(pixels, rawPixels) > MostPixelsPerByte * fileSize)
        return "it declares " + std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels, more than its " +
               std::to_string(fileSize) + " bytes can hold";
    if (pixels * LinearBytesPerPixel() > TJpegPicture::MemoryLimit())
        return std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels need more than the " +
               std::to_string(TJpegPicture::MemoryLimit() >> 20) + " MB the loader may take";
    if (raw->imgdata.idata.colors != 3 || !raw->imgdata.idata.filters)
        return "only cameras with a colour filter of red, green and blue are read";

    libraw_output_params_t& p = raw->imgdata.params;
    // Linear light as the sensor saw it: no white balance (each channel
    // over its own white level), no brightening, no gamma, the raw colour
    // channels, clipped highlights left clipped, the white level as the
    // camera's maker gives it (not lowered to the brightest pixel, which
    // would call an unclipped Moon clipped), bilinear demosaicing (a
    // symmetric kernel: it moves no edge), no rotation.
    for (float& m : p.user_mul)
        m = 1.0f;
    p.use_camera_wb = 0;
    p.use_auto_wb = 0;
    p.no_auto_bright = 1;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.output_color = 0;
    p.output_bps = 16;
    p.highlight = 0;
    p.adjust_maximum_thr = 0.0f;
    p.user_qual = 0;
    p.half_size = 0;
    p.use_fuji_rotate = 0;
    p.max_raw_memory_mb = unsigned(std::max<std::uint64_t>(1, TJpegPicture::MemoryLimit() >> 20));
    if (const int code = raw->unpack(); code != LIBRAW_SUCCESS)
        return libraw_strerror(code);
    if (const int code = raw->dcraw_process(); code != LIBRAW_SUCCESS)
        return libraw_strerror(code);
    const int w = raw->imgdata.sizes.iwidth, h = raw->imgdata.sizes.iheight;
    const auto* image = raw->imgdata.image;
    if (!image || w < 2 || h < 2)
        return "LibRaw gave no picture";

    Header header{w, h, std::int32_t(warning.size()), 0};
    if (!WriteAll(out, &header, sizeof header) || !WriteAll(out, warning.data(), warning.size()))
        return {};
    std::vector<std::uint16_t> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const auto* in = image + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + std::size_t(c)] = in[x][c];
        if (!WriteAll(out, row.data(), row.size() * sizeof row[0]))
            break;
    }
    return {};
}

enum class Read { Done, Ended, Quiet };

// The parent's end of the pipe: reads exactly `size` bytes, waiting at most
// QuietMs for each piece.
Read ReadAll(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, QuietMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            return Read::Quiet;
        if (polled < 0)
            return Read::Ended;
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Read::Ended;
        p += n;
        size -= std::size_t(n);
    }
    return Read::Done;
}

// Ends the child (if it still runs) and says how it ended: empty when it
// exited normally.
QString Reap(pid_t child, bool kill)
{
    if (kill)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (kill)
        return QStringLiteral("LibRaw sent nothing for %1 s and was stopped").arg(QuietMs / 1000);
    if (WIFSIGNALED(status))
        return QStringLiteral("LibRaw failed on it (%1)").arg(QString::fromLatin1(::strsignal(WTERMSIG(status))));
    return {};
}

} // namespace

LinearPhoto ReadRaw(const QString& path)
{
    const std::lock_guard<std::mutex> turn(LinearDecodeTurn());
    const QByteArray name = QFile::encodeName(path);
    const std::uint64_t fileSize = std::uint64_t(std::max<qint64>(0, QFileInfo(path).size()));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        Refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        Refuse(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (child == 0) {
        // The child: LibRaw only, its answer into the pipe, then _exit (no
        // handlers of the parent's libraries run in it). What LibRaw or the
        // C library would print goes nowhere: the parent says what failed.
        ::close(fds[0]);
        ::signal(SIGPIPE, SIG_IGN);
        if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
            ::dup2(null, STDERR_FILENO);
        std::string refusal;
        try {
            refusal = Develop(name.constData(), fileSize, fds[1]);
        } catch (...) {
            refusal = "LibRaw failed on it";
        }
        if (!refusal.empty()) {
            const Header header{0, 0, 0, std::int32_t(refusal.size())};
            WriteAll(fds[1], &header, sizeof header);
            WriteAll(fds[1], refusal.data(), refusal.size());
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fds[0]};
    // A child that went quiet is ended; one that ended says how.
    const auto fail = [&](Read how) {
        const QString ended = Reap(child, how == Read::Quiet);
        Refuse(path, ended.isEmpty() ? QStringLiteral("LibRaw ended without a picture") : ended);
    };
    Header header;
    if (const Read r = ReadAll(fds[0], &header, sizeof header); r != Read::Done)
        fail(r);
    const auto text = [&](std::int32_t bytes) {
        std::string s(std::size_t(std::clamp(bytes, 0, 4096)), '\0');
        if (const Read r = ReadAll(fds[0], s.data(), s.size()); r != Read::Done)
            fail(r);
        return QString::fromStdString(s);
    };
    const QString warning = text(header.warningBytes);
    if (header.errorBytes > 0) {
        const QString reason = text(header.errorBytes);
        Reap(child, false);
        Refuse(path, reason);
    }
    if (header.width < 2 || header.height < 2 ||
        std::uint64_t(header.width) * std::uint64_t(header.height) * LinearBytesPerPixel() >
            TJpegPicture::MemoryLimit()) {
        Reap(child, true);
        Refuse(path, QStringLiteral("LibRaw gave no picture"));
    }
    LinearPhoto photo;
    photo.kind = QStringLiteral("camera RAW");
    photo.warning = warning;
    // The channels are scaled to 0 ... 65535 between the black and the
    // white level; a photosite at the white level stays at 65535.
    std::vector<std::uint16_t> row(std::size_t(header.width) * 3);
    Read got = Read::Done;
    FillLinear(
        photo, header.width, header.height,
        [&](int, float* r, float* g, float* b) {
            if (got == Read::Done)
                got = ReadAll(fds[0], row.data(), row.size() * sizeof row[0]);
            if (got != Read::Done)
                std::fill(row.begin(), row.end(), std::uint16_t(0));
            for (std::size_t x = 0; x < row.size() / 3; ++x) {
                r[x] = row[3 * x];
                g[x] = row[3 * x + 1];
                b[x] = row[3 * x + 2];
            }
        },
        65535.0, 65535.0 * 0.999, path);
    if (got != Read::Done)
        fail(got);
    if (const QString how = Reap(child, false); !how.isEmpty())
        Refuse(path, how);
    GrowClipped(photo);
    return photo;
}

} // namespace photo
