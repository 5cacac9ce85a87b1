// FITS loading through cfitsio from the file, as the program reads it: the start check, the
// declared size against the file's, the white level and the row order.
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
    try {
        const photo::LinearPhoto p = photo::ReadFits(fuzzsupport::WriteInput(data, size));
        if (p.luminance.size() != std::size_t(p.width) * std::size_t(p.height) || p.display.isNull())
            __builtin_trap();
        for (float v : p.luminance)
            if (!(v >= 0.0f && v <= 1.0f))
                __builtin_trap();
    } catch (const base::Fehler&) {
    }
    return 0;
}
