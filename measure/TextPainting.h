#pragma once

#include <QGuiApplication>

#include <memory>

// Painting text (the plot's labels, the overlays' captions) needs a GUI
// application for its fonts. The command line program has none: while a
// TextPainting lives there is one, on the offscreen platform with the
// system's fonts, unless the caller had its own. Create it in the main
// thread, before any worker paints.
namespace measure {

class TextPainting {
public:
    TextPainting();
    ~TextPainting();
    TextPainting(const TextPainting&) = delete;
    TextPainting& operator=(const TextPainting&) = delete;

private:
    std::unique_ptr<QGuiApplication> app;
};

} // namespace measure
