// Reading and drawing a title page of any bytes.
#include "Eingabe.h"
#include "FuzzSupport.h"
#include "KernGraf.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::Initialize(argc, argv);
    kern::SetSurface(320, 200);
    kern::LoadStandardPalette();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Set again for each input, so that a font or alignment left by the last title page cannot
    // affect this one.
    kern::SetTextFont(QStringLiteral("Courier"), 10, 0);
    kern::SetTextAlign(0, 0);
    // No exception is caught: any bytes must draw without one.
    console::ShowTitlePage(fuzzsupport::WriteInput(data, size), QStringLiteral("Courier"),
                           QStringLiteral("18. 11. 2018"), kern::White);
    return 0;
}
