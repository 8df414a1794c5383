#pragma once
// Replays: a headless run's seed, level and frame settings with its per-frame pointer input,
// kept as the frames on which the pointer changed. Playing one back with the same level data
// gives the same run, down to the trace's hash.
//
//   {"format": "inkmarch-replay", "version": 1, "seed": 7, "level": 0,
//    "frameSeconds": 0.016666666666666666, "screen": [1080, 1920], "frames": 2400,
//    "data": "9c1f...", "traceHash": "04ab...",
//    "input": [[31, "ph", 540, 1180], [32, "r", 540, 1180], ...]}
//
// An input entry is [frame, flags, x, y]: from that 0-based frame on, the pointer is at (x, y)
// in screen pixels; flags are "p" (pressed this frame), "h" (held), "r" (released this frame).
// A frame without an entry keeps the last position and held state, with no press or release.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene/Services.h"

namespace inkmarch {

/// A day of frames at 60 a second: the longest run `sim` plays, records or replays.
inline constexpr std::uint64_t kMaxRunFrames = 60ull * 86400ull;
/// The highest level index a run may be told to store (`--level`, a replay's "level").
inline constexpr int kMaxLevelIndex = 2147483647;

struct Replay {
  std::uint64_t seed = 1;
  /// The level index stored before the scene loaded.
  int level = 0;
  double frameSeconds = 1.0 / 60.0;
  platform::Vec2 screenSize{1080.0f, 1920.0f};
  std::uint64_t frames = 0;
  /// Fingerprint of the level data the run was recorded on (empty: unknown).
  std::string dataFingerprint;
  /// Trace hash of the recorded run, when it was known.
  std::optional<std::uint64_t> traceHash;

  struct Change {
    std::uint64_t frame = 0;
    platform::PointerState pointer;
  };
  /// Strictly increasing frames, each below `frames`.
  std::vector<Change> changes;
};

/// Collects one pointer state per frame, keeping only the changes.
class ReplayRecorder {
 public:
  void Add(const platform::PointerState& pointer);
  std::uint64_t frames() const { return frame_; }
  /// The changes so far; the caller fills in the run's settings.
  std::vector<Replay::Change> TakeChanges() { return std::move(changes_); }

 private:
  std::uint64_t frame_ = 0;
  platform::PointerState last_;
  std::vector<Replay::Change> changes_;
};

/// Plays the recorded changes back, one pointer state per frame.
class ReplayPlayer {
 public:
  explicit ReplayPlayer(const Replay& replay) : replay_(&replay) {}
  platform::PointerState Next();
  bool done() const { return frame_ >= replay_->frames; }

 private:
  const Replay* replay_;
  std::uint64_t frame_ = 0;
  size_t next_ = 0;
  platform::PointerState last_;
};

nlohmann::json ReplayToJson(const Replay& replay);
/// Reads a replay; false with a message naming the field (and the input entry) at fault.
bool ParseReplay(const nlohmann::json& doc, Replay& out, std::string& error);
bool SaveReplay(const Replay& replay, const std::filesystem::path& file, std::string& error);
/// Errors start with the file's name.
bool LoadReplay(const std::filesystem::path& file, Replay& out, std::string& error);

/// FNV-1a over the names and bytes of every data file (JSON, haptic patterns) under dataDir, as
/// 16 hex digits; a replay recorded on other data is still played, with a warning.
std::string DataFingerprint(const std::filesystem::path& dataDir);

}  // namespace inkmarch
