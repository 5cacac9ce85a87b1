// Camera RAW loading through LibRaw from the file, as the program reads it: our size checks
// before unpacking, then the development to linear luminance.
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
        const photo::LinearPhoto p = photo::ReadRaw(fuzzsupport::WriteInput(data, size));
        if (p.luminance.size() != std::size_t(p.width) * std::size_t(p.height) || p.display.isNull())
            __builtin_trap();
    } catch (const base::Fehler&) {
    }
    return 0;
}
