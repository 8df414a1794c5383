#pragma once

namespace CLI {
class App;
}

namespace inkmarch {

/// Parses the command line and runs the chosen command; returns the process exit code.
int RunCommandLine(int argc, char** argv);

/// Each subcommand registers itself on the app and, when chosen, leaves its exit code in exitCode.
void AddSimCommand(CLI::App& app, int& exitCode);
/// The window (no subcommand) and `shot`.
void AddPlayCommands(CLI::App& app, int& exitCode);
/// `validate`: the level data's checks and the bot's runs of every level.
void AddValidateCommand(CLI::App& app, int& exitCode);

}  // namespace inkmarch
