/*
 * Wires the program together: the state is reset first, so that the title and the procedures
 * stored in it afterwards are kept, and the window is shown last, when the step procedure is in
 * place.
 */
#include "Programm.h"

#include "Eingabe.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "Messen.h"
#include "NeueEingabe.h"

#include <QCoreApplication>

namespace app {

namespace {
void FlushResults() { eclipse::MeasureState().ResultsFile.Flush(); }
} // namespace

void StartProgram()
{
    console::ClearKeys();
    kern::ResetState();
    kern::S().ProgramTitle = kern::ProgramTitleFromPath(QCoreApplication::applicationFilePath());
    console::SetEndHook(FlushResults);

    auto* window = new console::TGrundfenster();
    new console::TEingabeDialog(window);
    kern::InitGraphics(QStringLiteral("Courier"), 10, 0);
    kern::S().StartProc = eclipse::NewInput;
    kern::S().StepProc = eclipse::MeasureStep;
    window->ShowFullScreen();
}

} // namespace app
