#pragma once
// Checks of the level data that the loader cannot make: what each level needs to be playable
// (a finish line with its parts, a boss that can draw, a path that keeps its spawns off the
// boss's body) and that a minion missing everything is removed. Used by `inkmarch validate`.

#include <filesystem>
#include <string>
#include <vector>

namespace inkmarch {

/// How a course paces, measured from its layout at the scroll speed of the player's character.
struct CoursePacing {
  bool measured = false;  ///< false: no finish line or no scroll speed to measure with
  /// Seconds of scroll from the start to the finish line.
  float courseSeconds = 0.0f;
  /// The longest stretch with nothing on the ground to draw for or around, in seconds of scroll,
  /// and where it lies (level units along the course).
  float longestEmptySeconds = 0.0f;
  float emptyFrom = 0.0f, emptyTo = 0.0f;
  /// Things on the course: obstacles, gates, hazards, kill zones inside the lanes.
  int things = 0;
};

struct LevelReport {
  /// The level's root object name, e.g. "Level01".
  std::string name;
  /// Faults that make the level broken; each names the object and the field.
  std::vector<std::string> errors;
  /// Design slips that still play (e.g. nothing on the player's line).
  std::vector<std::string> warnings;
  CoursePacing pacing;
};

struct LevelCheckReport {
  /// The scene did not load, or has no game manager or no level: nothing more was checked.
  std::string sceneError;
  /// One per entry of the game manager's levels, in play order.
  std::vector<LevelReport> levels;
  /// Values the loader changed as it read them (a count past its limit), each naming the file
  /// and the JSON path.
  std::vector<std::string> dataWarnings;

  bool ok() const;
};

/// Loads dataDir/scene.json into a scene of its own (nothing is played) and checks every level.
LevelCheckReport CheckLevelData(const std::filesystem::path& dataDir);

}  // namespace inkmarch
