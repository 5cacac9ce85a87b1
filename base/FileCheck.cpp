#include "FileCheck.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

bool FileReadable(const QString& name)
{
    if (name.isEmpty())
        return false;
    // Only a regular file counts. Opening without blocking and asking the
    // open file what it is: a named pipe would otherwise wait for a writer
    // for ever, and a name swapped between a check and the opening cannot
    // slip through.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

} // namespace base
