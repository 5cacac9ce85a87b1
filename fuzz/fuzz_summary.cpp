// eclipse-measure --summary on one night file: the readers of results files
// and CSV (by the file's first line), the statistics and the SVG plot, with
// the program's real limits. Whatever the file holds, the summary ends,
// prints no nan or inf, and its outputs are whole.
#include "FuzzSupport.h"
#include "Summary.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString svg = QStringLiteral("/tmp/eclipse-fuzz-%1.svg").arg(::getpid());
    measure::SummaryOptions o;
    o.files.push_back(fuzzsupport::WriteInput(data, size));
    o.plotOut = svg;
    o.sunRadiusArcmin = 16.0;
    o.moonRadiusArcmin = 16.5;
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    std::FILE* err = std::fopen("/dev/null", "w");
    if (!out || !err)
        __builtin_trap();
    measure::RunSummary(o, out, err);
    std::fclose(out);
    std::fclose(err);
    const bool absurd = std::strstr(text, "nan") || std::strstr(text, "inf");
    std::free(text);
    if (absurd)
        __builtin_trap();
    QFile plot(svg);
    if (!plot.open(QIODevice::ReadOnly) || !plot.readAll().trimmed().endsWith("</svg>"))
        __builtin_trap();
    return 0;
}
