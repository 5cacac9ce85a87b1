#include "MeasureCommand.h"
#include "SafeFile.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // A file size limit makes the CSV's write fail (and be reported) instead
    // of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ctrl+C or a kill leaves no half-written output behind: the old files
    // stay as they were.
    base::RemovePartialFilesOnSignals();
    return measure::Run(argc, argv, stdout, stderr);
}
