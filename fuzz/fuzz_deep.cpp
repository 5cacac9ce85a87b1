// TIFF and PNG loading through Qt's readers (PNG when the input starts as
// one, else TIFF): the declared size against the file's, then 16-bit and
// float pictures to linear luminance, 8-bit ones to RGB32.
#include "Fehler.h"
#include "FuzzSupport.h"
#include "LinearPhoto.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool png = size >= 4 && data[0] == 0x89 && data[1] == 'P';
    QImage eightBit;
    try {
        const photo::LinearPhoto p = photo::ReadDeepImage(fuzzsupport::WriteInput(data, size),
                                                          png ? photo::PhotoFormat::Png : photo::PhotoFormat::Tiff,
                                                          eightBit);
        if (p.luminance.empty() ? eightBit.format() != QImage::Format_RGB32
                                : p.luminance.size() != std::size_t(p.width) * std::size_t(p.height))
            __builtin_trap();
    } catch (const base::Fehler&) {
    }
    return 0;
}
