#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace console {
class TOpenDialog;
}

namespace eclipse {

// The version shown under the title page's subtitle.
inline const QString VersionText = QStringLiteral("18. 11. 2018");

struct TSetup {
    std::uint8_t Language = 0; // 1 German, 2 English; 0 before the set-up
    QString Texts[3][30];      // [Language][k]
    QString ProgramFolder;     // the program's folder, ending with a separator
    QString TitleFileName;     // ProgramTitle + "-" + language letter + ".txt"
    std::unique_ptr<console::TOpenDialog> OpenDialog;
};

TSetup& Setup();
void ResetSetup();

// Texts[Language][k] of the chosen language.
const QString& Text(int k);

void SetTexts();
// Prepares the run: palette, headline, language, title page, results file's
// name, default answers and the file-open dialog. Runs once per run.
void InitialSetup();
// eclipse FILE: the first photograph dialog opens in FILE's folder with
// FILE chosen (the language and results-file questions still come first).
void SetStartPhotograph(const QString& path);

// The folder part of a path, up to and including the last separator ('/',
// and on Windows '\' too); empty when there is none.
QString FolderOf(const QString& path);

} // namespace eclipse
