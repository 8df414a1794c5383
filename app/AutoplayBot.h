#pragma once
// A bot that plays the game as a person would: it looks at what is on screen (the colour, size and
// place of each visible mesh, the labels' texts, the HUD's supply number) and answers with one
// pointer state per frame. It clicks the start button and draws strokes; it reads no game state
// and calls no game code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

namespace inkmarch {

class AutoplayBot {
 public:
  /// The pointer for the coming frame, from the scene as the last frame left it.
  platform::PointerState Next(const platform::Scene& scene, double frameSeconds);

  int strokes() const { return strokes_; }

  /// What the bot can make out of one visible thing.
  enum class Look { Obstacle, Gate, KillZone, Hazard, Enemy, Boss, Minion, Player };
  struct Seen {
    Look look;
    platform::Vec3 centre{0.0f};
    platform::Vec3 half{0.0f};  ///< half extents of its world box
    int number = 0;  ///< obstacle: strength still needed; gate: copies per minion
  };
  /// Everything visible that the bot tells apart, in scene order.
  static std::vector<Seen> See(const platform::Scene& scene);

 private:
  struct Stroke {
    std::vector<platform::Vec3> path;  ///< on the ground, world units
    double speed = 12.0;               ///< of the pointer, units per second
  };

  platform::PointerState Decide(const platform::Scene& scene, double frameSeconds);
  std::optional<Stroke> PlanCourse(const std::vector<Seen>& seen, int supply);
  std::optional<Stroke> PlanFight(const std::vector<Seen>& seen, int supply);
  void Begin(Stroke stroke);
  /// One frame of the stroke in progress; false once it has been released.
  bool Continue(const platform::Scene& scene, double frameSeconds, platform::PointerState& p);
  void EstimateScroll(const std::vector<Seen>& seen, double now);

  // The stroke in progress.
  std::optional<Stroke> stroke_;
  double along_ = 0.0;  // distance travelled along the path
  int holdFrames_ = 0;
  bool pressedOnce_ = false;

  double time_ = 0.0;          // seconds since the bot started
  double nextLook_ = 0.0;      // when to look again
  double clickedAt_ = -10.0;   // the start button's last click
  bool releaseClick_ = false;  // the click's release is due this frame
  double fightSeenAt_ = -1.0;  // when "FIGHT!" first showed
  int fullSupply_ = 0;         // the largest supply seen
  int strokes_ = 0;
  platform::Vec2 lastPointer_{540.0f, 1200.0f};

  // Enemies where the last look saw them, to tell how they move.
  std::vector<platform::Vec3> lastEnemies_;
  double lastEnemiesAt_ = 0.0;

  // The course's scroll speed as seen from the labelled objects coming closer.
  double scroll_ = 4.0;
  std::optional<platform::Vec3> trackedAt_;
  double trackedTime_ = 0.0;
};

}  // namespace inkmarch
