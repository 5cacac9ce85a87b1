#include "MeasureCommand.h"

#include <cstdio>

int main(int argc, char** argv) { return measure::Run(argc, argv, stdout, stderr); }
