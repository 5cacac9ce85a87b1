#include "ResultsFile.h"

#include "Cp1252.h"
#include "Fehler.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace eclipse {

TResultsFile::~TResultsFile()
{
    if (file)
        std::fclose(file);
}

void TResultsFile::Fail(const char* what, int err)
{
    throw base::Fehler(QStringLiteral("Cannot %1 the results file \"%2\": %3")
                              .arg(QString::fromLatin1(what), path,
                                   QString::fromLocal8Bit(std::strerror(err))));
}

void TResultsFile::Create(const QString& newPath, const QString& headerLine)
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    path = newPath;
    errno = 0;
    file = std::fopen(QFile::encodeName(path).constData(), "wbe");
    if (!file)
        Fail("create", errno ? errno : EIO);
    try {
        WriteLine(headerLine);
        FlushOrFail();
        if (::fsync(::fileno(file)) != 0 && errno != EINVAL && errno != EROFS)
            Fail("write", errno);
    } catch (const base::Fehler&) {
        // Whatever of the header reached the file is cut off; the first
        // block writes it again and reports what fails then.
        __fpurge(file);
        std::clearerr(file);
        // Back to the start as well: the file is not in append mode, and the
        // next write would otherwise leave a hole of zeros where the cut
        // part was.
        if (::ftruncate(::fileno(file), 0) == 0)
            ::fsync(::fileno(file));
        std::fseek(file, 0, SEEK_SET);
    }
}

void TResultsFile::OpenForAppend()
{
    errno = 0;
    file = std::fopen(QFile::encodeName(path).constData(), "abe");
    if (!file)
        Fail("re-open", errno ? errno : EIO);
}

void TResultsFile::FollowPath()
{
    if (path.isEmpty())
        return;
    if (!file) {
        OpenForAppend();
        return;
    }
    struct stat open{}, named{};
    const bool same = ::fstat(::fileno(file), &open) == 0 &&
                      ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
                      open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    if (same)
        return;
    std::fclose(file);
    file = nullptr;
    OpenForAppend();
}

void TResultsFile::FlushOrFail()
{
    if (!file)
        Fail("write", EBADF);
    errno = 0;
    if (std::fflush(file) != 0) {
        const int err = errno ? errno : EIO;
        std::clearerr(file);
        Fail("write", err);
    }
}

void TResultsFile::BeginBlock(const QString& headerLine)
{
    blockStart = -1;
    FlushOrFail();
    struct stat st{};
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode))
        blockStart = st.st_size;
    if (std::ftell(file) == 0)
        WriteLine(headerLine);
}

QString TResultsFile::RollBack() noexcept
{
    const long long start = blockStart;
    blockStart = -1;
    if (!file) {
        // The handle went with a failed close: cut the file by its path.
        if (start < 0)
            return {};
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, off_t(start)) != 0 || (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return reason;
        }
        ::close(fd);
        return {};
    }
    // Whatever of the block is still buffered must never reach the file.
    __fpurge(file);
    std::clearerr(file);
    if (start < 0)
        return {}; // not a regular file (a device): nothing to cut
    const int fd = ::fileno(file);
    if (::ftruncate(fd, off_t(start)) != 0 || (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS))
        return QString::fromLocal8Bit(std::strerror(errno));
    // The first block of a run writes through the handle that created the
    // file, which is not in append mode: the retry must start where the
    // block did, not where the failed write left off.
    if (std::fseek(file, long(start), SEEK_SET) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

void TResultsFile::WriteLine(const QString& line)
{
    if (!file)
        Fail("write", EBADF);
    QByteArray bytes = cp1252::Encode(line);
    bytes.append("\r\n", 2);
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file) != std::size_t(bytes.size()) ||
        std::ferror(file)) {
        const int err = errno ? errno : EIO;
        std::clearerr(file);
        Fail("write", err);
    }
}

void TResultsFile::ReopenForAppend()
{
    FlushOrFail();
    if (::fsync(::fileno(file)) != 0 && errno != EINVAL && errno != EROFS)
        Fail("write", errno);
    std::FILE* old = file;
    file = nullptr;
    if (std::fclose(old) != 0)
        Fail("close", errno ? errno : EIO);
    blockStart = -1;
    file = std::fopen(QFile::encodeName(path).constData(), "abe");
}

void TResultsFile::Flush() noexcept
{
    if (file) {
        std::fflush(file);
        ::fsync(::fileno(file));
    }
}

} // namespace eclipse
