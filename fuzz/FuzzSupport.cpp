#include "FuzzSupport.h"

#include "Pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzzsupport {

void Initialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    eclipse::TJpegPicture::SetMemoryLimit(256ULL << 20);
    eclipse::TBmpPicture::AllocationLimitMB = 256;
    QImageReader::setAllocationLimit(256);
}

QString WriteInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = QStringLiteral("/tmp/eclipse-fuzz-%1.input").arg(::getpid());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

} // namespace fuzzsupport
