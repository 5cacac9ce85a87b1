#include "ResultsFile.h"

#include "Cp1252.h"
#include "Fehler.h"

#include <QFile>

#include <cerrno>
#include <cstring>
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
    throw console::Fehler(QStringLiteral("Cannot %1 the results file \"%2\": %3")
                              .arg(QString::fromLatin1(what), path,
                                   QString::fromLocal8Bit(std::strerror(err))));
}

void TResultsFile::Create(const QString& newPath)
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
}

void TResultsFile::FollowPath(const QString& headerLine)
{
    if (!file)
        return;
    struct stat open{}, named{};
    const bool same = ::fstat(::fileno(file), &open) == 0 &&
                      ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
                      open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    if (same)
        return;
    std::fclose(file);
    errno = 0;
    file = std::fopen(QFile::encodeName(path).constData(), "abe");
    if (!file)
        Fail("re-open", errno ? errno : EIO);
    if (std::ftell(file) == 0)
        WriteLine(headerLine);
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
    if (!file)
        Fail("write", EBADF);
    errno = 0;
    if (std::fflush(file) != 0) {
        const int err = errno ? errno : EIO;
        std::clearerr(file);
        Fail("write", err);
    }
    if (::fsync(::fileno(file)) != 0 && errno != EINVAL && errno != EROFS)
        Fail("write", errno);
    std::FILE* old = file;
    file = nullptr;
    if (std::fclose(old) != 0)
        Fail("close", errno ? errno : EIO);
    errno = 0;
    file = std::fopen(QFile::encodeName(path).constData(), "abe");
    if (!file)
        Fail("re-open", errno ? errno : EIO);
}

void TResultsFile::Flush() noexcept
{
    if (file) {
        std::fflush(file);
        ::fsync(::fileno(file));
    }
}

} // namespace eclipse
