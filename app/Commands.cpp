#include "Commands.h"

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

namespace inkmarch {

int RunCommandLine(int argc, char** argv) {
  // Diagnostics go to stderr, so that a command's own output (a summary line) stands alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("inkmarch"));
  CLI::App app{"inkmarch: draw an army, break the course, beat the boss"};
  app.require_subcommand(0, 1);
  int exitCode = 0;
  AddSimCommand(app, exitCode);
  AddPlayCommands(app, exitCode);
  AddStoryboardCommand(app, exitCode);
  AddValidateCommand(app, exitCode);
  AddAnalyticsCommand(app, exitCode);
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}

std::filesystem::path MakeScratchFolder(const std::string& prefix) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
  if (ec || !mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace inkmarch
