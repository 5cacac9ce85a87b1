// The BMP picture loading: our length check, then Qt's reader.
#include "Fehler.h"
#include "FuzzSupport.h"
#include "Pictures.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    photo::TBmpPicture picture;
    try {
        picture.LoadFromFile(fuzzsupport::WriteInput(data, size));
        // Whatever loads without throwing must be a non-null RGB32 image. A Fehler is a refusal
        // and passes; any other exception is not caught and ends the run.
        if (picture.Image().isNull() || picture.Image().format() != QImage::Format_RGB32)
            __builtin_trap();
    } catch (const base::Fehler&) {
    }
    return 0;
}
