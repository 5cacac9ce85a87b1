/*
 * Gives the fuzz targets a Qt application that needs no display and turns each input's bytes into
 * a file, since the loaders under test take a path. A failed write aborts, so no target runs on a
 * stale or partial input.
 */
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
    // The program's own limits: the fuzzer's (-rss_limit_mb, -timeout)
    // report what gets past them.
}

QString WriteInput(const std::uint8_t* data, std::size_t size)
{
    // The process number in the name keeps fuzzers running side by side from overwriting each
    // other's input.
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
