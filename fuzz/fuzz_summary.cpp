// eclipse-measure --summary on one night file: the readers of results files
// and CSV (by the file's first line), the statistics and the SVG plot, with
// the program's real limits. Whatever the file holds, the summary ends,
// prints no nan or inf, and its outputs are whole.
#include "FuzzSupport.h"
#include "Summary.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The input with every "nan" and "inf" in lower case made "n_n" and "i_f":
// the summary prints a photograph's name, a time and a status as the file
// has them, and a name such as "a;infb.jpg" is no number printed as inf.
// Numbers are still tried as not finite in every other spelling ("NaN",
// "INF", "Infinity": the reader's from_chars takes any case).
std::string WithoutLowerCaseNonFinite(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* word : {"nan", "inf"})
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            text[at + 1] = '_';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString svg = QStringLiteral("/tmp/eclipse-fuzz-%1.svg").arg(::getpid());
    measure::SummaryOptions o;
    const std::string input = WithoutLowerCaseNonFinite(data, size);
    o.files.push_back(fuzzsupport::WriteInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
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
