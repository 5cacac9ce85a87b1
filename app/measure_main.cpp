#include "MeasureCommand.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // A file size limit makes the CSV's write fail (and be reported) instead
    // of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    return measure::Run(argc, argv, stdout, stderr);
}
