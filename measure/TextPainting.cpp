#include "TextPainting.h"

#include <cstdio>

namespace measure {

namespace {

// Qt's note that XDG_RUNTIME_DIR is not set (as under cron or sudo) is of
// no use to a command that only draws pictures; everything else passes.
QtMessageHandler previousHandler = nullptr;

void QuietRuntimeDirNote(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

TextPainting::TextPainting()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts");
    previousHandler = qInstallMessageHandler(QuietRuntimeDirNote);
    static int argc = 3;
    static char name[] = "eclipse-measure", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
}

TextPainting::~TextPainting() = default;

} // namespace measure
