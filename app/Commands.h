#pragma once

#include <filesystem>
#include <string>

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
void AddStoryboardCommand(CLI::App& app, int& exitCode);
/// `validate`: the level data's checks and the bot's runs of every level.
void AddValidateCommand(CLI::App& app, int& exitCode);
/// `analytics`: the save file's queued reports, shown, exported or cleared.
void AddAnalyticsCommand(CLI::App& app, int& exitCode);

/// A new folder of this process's own under the temp folder (prefix-XXXXXX, made with mkdtemp),
/// for throwaway saves: a guessable name there could be made first by another account. Empty
/// when none can be made.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

}  // namespace inkmarch
