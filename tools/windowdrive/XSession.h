#pragma once
// Drives a real X window from outside, as a person at the machine would: a virtual X server of
// its own, the game started on it as a child process, input through the XTEST extension, frames
// counted through DAMAGE (each frame the game presents damages its window), and screenshots read
// back from the server.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace windowdrive {

/// An Xvfb of our own on a display number it picks itself (-displayfd), so several can run at once.
class VirtualDisplay {
 public:
  ~VirtualDisplay() { Stop(); }
  /// False with the reason when Xvfb is missing or does not come up.
  bool Start(int width, int height, std::string* error);
  void Stop();
  const std::string& name() const { return name_; }  ///< ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

/// A child process with its output sent to a log file.
class ChildProcess {
 public:
  ~ChildProcess() { Kill(); }
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& log, std::string* error);
  bool Running();
  /// Waits up to timeoutSeconds; the exit code, or -1 if it did not end (or died by a signal).
  int Wait(double timeoutSeconds);
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  ///< rows from the top
  bool SavePng(const std::filesystem::path& path) const;
  const std::uint8_t* At(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

/// A connection to the X server that finds the game's window and drives it.
class XSession {
 public:
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Open(const std::string& display, std::string* error);
  /// Waits (by the wall clock, generously) for a mapped top-level window of that process id or
  /// title, gives it the keyboard focus and starts counting its frames.
  bool FindWindow(const std::string& title, double timeoutSeconds, std::string* error);
  int windowWidth() const { return width_; }
  int windowHeight() const { return height_; }

  /// Frames the window has presented since FindWindow (counted from DAMAGE notifications).
  std::uint64_t frames();
  /// Waits until n more frames were presented; false if the window stopped presenting for
  /// stallSeconds (a wall-clock guard against a hung game, not a measure of the test).
  bool WaitFrames(int n, double stallSeconds = 30.0);

  // Input, in window pixels; each call is flushed to the server.
  void MoveTo(double x, double y);
  void Press();
  void Release();
  void Key(const char* keysymName);
  /// Takes the keyboard focus from the window (as switching to another window does).
  void Unfocus();
  void Refocus();
  /// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
  void Close();

  bool Screenshot(Image& out);

 private:
  struct Impl;
  Impl* impl_;
  int width_ = 0, height_ = 0;
};

}  // namespace windowdrive
