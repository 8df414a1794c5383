/*
 * Hands the arguments to RunCommandLine, whose result becomes the exit code.
 */
#include "Commands.h"

int main(int argc, char** argv) { return inkmarch::RunCommandLine(argc, argv); }
