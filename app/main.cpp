#include "FensterGraf.h"
#include "Programm.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::StartProgram();
    application.exec();
    // The main window was closed: the program ends, the results file flushed.
    console::EndProgramNow();
}
