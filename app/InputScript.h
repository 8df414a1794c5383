#pragma once
// Scripted pointer input for headless runs: a JSON list of timed actions, and a player that turns
// it into one pointer state per frame.
//
//   {"actions": [
//     {"t": 0.5, "click": "StartButton"},
//     {"t": 1.0, "press": {"world": [0, 0, 3]}},
//     {"t": 1.1, "move": {"screen": [600, 1400]}},
//     {"t": 1.5, "release": true},
//     {"t": 2.0, "drag": {"world": [[-2, 0, 2], [2, 0, 6]], "seconds": 1.5}}
//   ]}
//
// Times are seconds from the start of the run. An action is played in the first frame that ends
// at or after its time. `click` presses on the named button's centre and releases a frame later;
// `drag` presses at its first point, moves along the polyline at constant speed one position a
// frame, and releases in the frame after the last.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

namespace inkmarch {

/// A point in screen pixels (origin top-left, y down) or in the world (seen through the main camera).
struct ScriptPoint {
  bool world = false;
  platform::Vec3 value{0.0f};  ///< screen points use x and y
};

struct InputAction {
  enum class Kind { Click, Press, Move, Release, Drag };
  double t = 0.0;  ///< seconds from the start
  Kind kind = Kind::Release;
  std::string button;              ///< click
  ScriptPoint point;               ///< press, move
  std::vector<ScriptPoint> path;   ///< drag: two or more points, all in one space
  double seconds = 0.0;            ///< drag: time from the first point to the last
};

struct InputScript {
  /// In the order they are played (by time; actions of the same time in file order).
  std::vector<InputAction> actions;
};

/// Reads a script; false with a message that names the action (index and kind) and the field.
bool ParseInputScript(const nlohmann::json& doc, InputScript& out, std::string& error);
/// Reads a script file; errors start with the file's name.
bool LoadInputScript(const std::filesystem::path& file, InputScript& out, std::string& error);

/// Turns script points into screen points at the moment they are played.
struct PointResolver {
  /// Screen point of a world point, or nothing (no camera, behind it).
  std::function<std::optional<platform::Vec2>(const platform::Vec3&)> worldToScreen;
  /// Centre of the active button of that name, or nothing.
  std::function<std::optional<platform::Vec2>(const std::string&)> buttonCentre;
};

/// Resolves through a live scene: its main camera and its screen size, its active buttons (after
/// arranging the HUD's layouts). The scene must outlive the resolver.
PointResolver SceneResolver(platform::Scene& scene);

/// Plays a script into pointer states, one call per frame of a fixed frame time.
class InputPlayer {
 public:
  InputPlayer(InputScript script, double frameSeconds);

  /// The pointer state of the next frame.
  platform::PointerState Next(const PointResolver& resolve);
  /// Whether every action has been played out.
  bool done() const { return next_ == script_.actions.size() && running_.empty(); }
  /// Actions that could not be played as written (a missing button, a point behind the camera).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct Running {
    const InputAction* action;
    uint64_t startFrame;
    bool failed = false;
  };
  /// Plays one frame of a running action; true when the action is over.
  bool Step(Running& r, platform::PointerState& p, const PointResolver& resolve);
  std::optional<platform::Vec2> Resolve(const ScriptPoint& point, const PointResolver& resolve) const;
  void Warn(const InputAction& action, const std::string& what);

  InputScript script_;
  double frameSeconds_;
  size_t next_ = 0;
  uint64_t frame_ = 0;
  std::vector<Running> running_;
  bool held_ = false;
  platform::Vec2 position_{0.0f};
  std::vector<std::string> warnings_;
};

}  // namespace inkmarch
