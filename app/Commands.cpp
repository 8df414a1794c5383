#include "Commands.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <exception>

namespace inkmarch {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // The first signal asks; a second one finds the default action back and ends the process.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace

bool StopRequested() { return stopSignal != 0; }

int RunCommandLine(int argc, char** argv) {
  // Diagnostics go to stderr, so that a command's own output (a summary line) stands alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("inkmarch"));
  CatchStopSignals();
  CLI::App app{"inkmarch: draw an army, break the course, beat the boss"};
  app.require_subcommand(0, 1);
  int exitCode = 0;
  AddSimCommand(app, exitCode);
  AddPlayCommands(app, exitCode);
  AddStoryboardCommand(app, exitCode);
  AddValidateCommand(app, exitCode);
  AddAnalyticsCommand(app, exitCode);
  AddSoundsCommand(app, exitCode);
  // Whatever a command meets, it ends here with a message, so that every folder and file it
  // holds is let go on the way out rather than left behind by an abort.
  try {
    CLI11_PARSE(app, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "inkmarch: %s\n", e.what());
    return 1;
  }
  return exitCode;
}

}  // namespace inkmarch
