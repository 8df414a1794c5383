#include "Commands.h"

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace inkmarch {

int RunCommandLine(int argc, char** argv) {
  CLI::App app{"inkmarch: draw an army, break the course, beat the boss"};
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  std::printf("inkmarch: nothing to run yet\n");
  return 0;
}

}  // namespace inkmarch
