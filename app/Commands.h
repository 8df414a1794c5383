#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <CLI/CLI.hpp>

#include "platform/data/FileAccess.h"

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
/// `sounds`: every sound effect as a WAV file.
void AddSoundsCommand(CLI::App& app, int& exitCode);

// Throwaway saves go in a scratch folder of the process's own (platform/data/FileAccess.h).
using platform::MakeScratchFolder;
using platform::ScratchFolder;

/// True once SIGINT, SIGTERM or SIGHUP arrived: long commands stop at the next frame or run and
/// leave the way they always do, removing what they made. A second signal ends the process.
bool StopRequested();
/// The exit code of a command that stopped on a signal.
inline constexpr int kStoppedExitCode = 130;

/// Reads a whole number or a finite number in [lo, hi]. A fraction, a sign where none fits, NaN,
/// infinity, a value past the type's range or trailing text are refused; `why` names the text
/// and the range.
template <class T>
bool ParseNumber(const std::string& text, T lo, T hi, T& out, std::string& why) {
  T v{};
  bool ok = !text.empty();
  const char* begin = text.data();
  const char* end = begin + text.size();
  if constexpr (std::is_floating_point_v<T>) {
    // strtod skips leading space and takes "nan", "inf" and hex; only the last two pass as far
    // as the range check, which they fail.
    ok = ok && !std::isspace(static_cast<unsigned char>(text[0]));
    char* stop = nullptr;
    errno = 0;
    const double d = ok ? std::strtod(begin, &stop) : 0.0;
    ok = ok && stop == end && errno != ERANGE && std::isfinite(d);
    v = T(d);
  } else {
    const auto r = std::from_chars(begin, end, v, 10);
    ok = ok && r.ec == std::errc() && r.ptr == end;
  }
  if (ok && v >= lo && v <= hi) {
    out = v;
    return true;
  }
  why = "'" + text + "' is not " + (std::is_floating_point_v<T> ? "a number" : "a whole number") + " from " +
        CLI::detail::to_string(lo) + " to " + CLI::detail::to_string(hi);
  return false;
}

/// A numeric option read by ParseNumber; a refused value stops the command line with its
/// message.
template <class T>
CLI::Option* AddNumberOption(CLI::App& cmd, const std::string& name, T& target, T lo, T hi, const std::string& help) {
  CLI::Option* option = cmd.add_option_function<std::string>(
      name,
      [&target, name, lo, hi](const std::string& text) {
        std::string why;
        if (!ParseNumber(text, lo, hi, target, why)) throw CLI::ValidationError(name, why);
      },
      help);
  option->type_name(std::is_floating_point_v<T> ? "NUMBER" : "INT");
  option->default_str(CLI::detail::to_string(target));
  return option;
}
template <class T>
CLI::Option* AddNumberOption(CLI::App& cmd, const std::string& name, std::optional<T>& target, T lo, T hi,
                             const std::string& help) {
  CLI::Option* option = cmd.add_option_function<std::string>(
      name,
      [&target, name, lo, hi](const std::string& text) {
        T v{};
        std::string why;
        if (!ParseNumber(text, lo, hi, v, why)) throw CLI::ValidationError(name, why);
        target = v;
      },
      help);
  option->type_name(std::is_floating_point_v<T> ? "NUMBER" : "INT");
  return option;
}

}  // namespace inkmarch
