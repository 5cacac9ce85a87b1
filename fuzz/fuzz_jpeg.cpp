// The JPEG picture loading at every scale: header, decode, colour conversion.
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
    const QString path = fuzzsupport::WriteInput(data, size);
    for (int scale : {8, 4, 2, 1}) {
        photo::TJpegPicture picture;
        try {
            picture.LoadFromFile(path);
            picture.SetScale(scale);
            const QImage& image = picture.Image();
            // Every decoded picture has the size the scale promises.
            const int w = (picture.Width() + scale - 1) / scale;
            const int h = (picture.Height() + scale - 1) / scale;
            if (image.width() != w || image.height() != h)
                __builtin_trap();
        } catch (const base::Fehler&) {
            return 0; // refused with a message: fine, and the other scales likewise
        }
    }
    return 0;
}
