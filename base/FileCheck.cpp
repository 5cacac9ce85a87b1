/*
 * Reads and checks files by opening them first and then asking the descriptor what it is, so that
 * the answer holds for the very file opened, and makes missing folders from the top down.
 * FileReadable() is WhyNotReadable() with the text dropped; the other two return false and put the
 * failure into words in reason.
 */
#include "FileCheck.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

bool FileReadable(const QString& name)
{
    // Opened without blocking and asked what it is (WhyNotReadable): a named
    // pipe would otherwise wait for a writer for ever, and a name swapped
    // between a check and the opening cannot slip through.
    return WhyNotReadable(name).isEmpty();
}

QString WhyNotReadable(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("no file name");
    // O_NONBLOCK makes no difference to reading a regular file; O_NOCTTY keeps a terminal named
    // here from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? QStringLiteral("no such file") : QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? QString() : QStringLiteral("not a regular file");
}

bool MakeFolder(const QString& path, QString& reason)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        reason = QStringLiteral("\"%1\" is not a folder").arg(path);
        return false;
    }
    // The folder above first, then this one.
    const qsizetype slash = path.lastIndexOf(u'/', path.endsWith(u'/') ? -2 : -1);
    // "a/b/" gives slash 1, its final slash being skipped, and so "a" is made first. A slash at 0
    // or none ends the recursion: "/a" and "a" have no folder above them to make.
    if (slash > 0 && !MakeFolder(path.left(slash), reason))
        return false;
    // EEXIST passes, since another process may have made the folder after the stat() above.
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
        reason = QStringLiteral("\"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool ReadRegularFile(const QString& name, qint64 maxBytes, QByteArray& bytes, QString& reason)
{
    bytes.clear();
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("not a regular file");
        return false;
    }
    // Tested before the buffer is sized, so maxBytes also bounds the memory taken.
    if (st.st_size > maxBytes) {
        ::close(fd);
        reason = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    bytes.resize(qsizetype(st.st_size));
    qsizetype filled = 0;
    // read() may deliver less than asked, so the loop goes on until the size from fstat() is
    // filled.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0)
            break; // it shrank meanwhile
        filled += n;
    }
    bytes.resize(filled);
    ::close(fd);
    return true;
}

} // namespace base
