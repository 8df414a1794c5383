#include "Commands.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace inkmarch {

int RunCommandLine(int argc, char** argv) {
  CLI::App app{"inkmarch: draw an army, break the course, beat the boss"};
  app.require_subcommand(0, 1);
  int exitCode = 0;
  AddSimCommand(app, exitCode);
  AddPlayCommands(app, exitCode);
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}

}  // namespace inkmarch
