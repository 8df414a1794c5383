#pragma once
// A bot that plays the game as a person would: it looks at what is on screen (the colour, size and
// place of each visible mesh, the labels' texts, the HUD's supply number) and answers with one
// pointer state per frame. It clicks the start button and draws strokes; it reads no game state
// and calls no game code.
//
// It is held to what a finger can do (the figures are in app/README.md): it acts on what it saw
// a reaction time ago, drags no faster than a finger, lifts and moves the finger between strokes,
// and lands each stroke a little off where it aimed.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"
#include "platform/ui/Widgets.h"

namespace inkmarch {

/// How closely the bot is held to a person's hand and eye.
struct HumanLimits {
  /// From seeing something to pressing because of it.
  double reactionSeconds = 0.25;
  /// How often the eye takes the screen in.
  double lookEverySeconds = 0.1;
  /// Fastest drag of the finger, reference pixels a second (1080 px across the screen).
  double dragPixelsPerSecond = 1500.0;
  /// Lifting the finger, moving it through the air and putting it down again.
  double liftSeconds = 0.12;
  double hopPixelsPerSecond = 3000.0;
  /// Where a press lands around where it was aimed: the spread of a fingertip, in pixels.
  double aimSpreadPixels = 18.0;
};

class AutoplayBot {
 public:
  explicit AutoplayBot(std::uint64_t seed = 1, HumanLimits limits = {});

  /// The pointer for the coming frame, from the scene as the last frame left it.
  platform::PointerState Next(const platform::Scene& scene, double frameSeconds);

  int strokes() const { return strokes_; }
  const HumanLimits& limits() const { return limits_; }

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

  /// What a plan reads off a glance, by kind.
  struct Field {
    std::vector<const Seen*> obstacles;  ///< by distance
    std::vector<const Seen*> gates;
    std::vector<const Seen*> blockers;  ///< kill zones and hazards
    std::vector<const Seen*> mine;
    std::vector<const Seen*> enemies;
    const Seen* boss = nullptr;
    platform::Vec3 player{0.0f};  ///< on the ground
    /// The blockers and gates as a minion's way up a lane meets them, worked out once.
    struct Edges {
      float x, reach, nearZ, farZ;
      int number;
    };
    std::vector<Edges> blockerEdges, gateEdges;
  };

 private:
  /// One look at the screen.
  struct Glance {
    double at = 0.0;
    std::vector<Seen> seen;
    std::optional<int> supply;
    bool gameOver = false;
    std::optional<platform::Vec2> startButton;
    bool fightTitle = false;
    std::string counter;
  };
  struct Stroke {
    std::vector<platform::Vec3> path;  ///< on the ground, world units
  };
  /// The HUD's parts the bot reads, found once per loaded scene.
  struct Hud {
    platform::ObjectRef root, gameOver, start, fightTitle;
    platform::Ref<platform::UiLabel> supply, counter;
  };

  void FindHud(const platform::Scene& scene);
  Glance TakeIn(const platform::Scene& scene);
  /// The newest glance old enough to have been taken in, if any.
  const Glance* Known() const;
  platform::PointerState Decide(const platform::Scene& scene, double frameSeconds);
  std::optional<Stroke> PlanCourse(const std::vector<Seen>& seen, int supply, double age);
  std::optional<Stroke> PlanFight(const Glance& now, const Glance* before, int supply, double age);
  void Begin(Stroke stroke);
  /// One frame of the stroke in progress; false once it has been released.
  bool Continue(const platform::Scene& scene, double frameSeconds, platform::PointerState& p);
  void EstimateScroll(const std::vector<Seen>& seen, double now);
  /// A fingertip's miss, in pixels.
  platform::Vec2 AimError();
  double Uniform();

  HumanLimits limits_;
  std::uint64_t rng_;
  Hud hud_;
  std::deque<Glance> glances_;

  // The stroke in progress.
  std::optional<Stroke> stroke_;
  double along_ = 0.0;  // distance travelled along the path, world units
  int holdFrames_ = 0;
  bool pressedOnce_ = false;
  platform::Vec2 aimError_{0.0f};

  double time_ = 0.0;             // seconds since the bot started
  double nextLook_ = 0.0;         // when to look again
  double clickedAt_ = -10.0;      // the start button's last click
  bool releaseClick_ = false;     // the click's release is due this frame
  double releasedAt_ = -10.0;     // when the finger last came up
  double fightSeenAt_ = -1.0;     // when "FIGHT!" first showed
  int fullSupply_ = 0;            // the largest supply seen
  int strokes_ = 0;
  platform::Vec2 lastPointer_{540.0f, 1200.0f};

  // The course's scroll speed as seen from the labelled objects coming closer.
  double scroll_ = 4.0;
  std::optional<platform::Vec3> trackedAt_;
  double trackedTime_ = 0.0;

  // Kept from one plan to the next so that planning, nearly every frame, allocates nothing.
  std::vector<Seen> planned_;
  Field field_, ahead_;
};

}  // namespace inkmarch
