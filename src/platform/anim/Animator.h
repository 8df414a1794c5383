#pragma once
// Named boolean parameters and triggers of a character or a minion, and how each shows:
// "Move" a walk bob, "Lift" a raised pose, "Death" a fall, "Hit" a flash, "Attack" a punch,
// "Enter" a drop from above that lands with a squash and a puff of dust.
// The render bridge reads the pose; the game only sets parameters.

#include <string>
#include <string_view>
#include <vector>

#include "platform/scene/Scene.h"

namespace platform {

class Animator : public Component {
 public:
  // How the parameters show (configured in data).
  float bobHeight = 0.08f;     ///< units, while "Move"
  float bobRate = 12.0f;       ///< radians per second
  float liftHeight = 0.35f;    ///< units, while "Lift"
  float punchDistance = 0.35f; ///< units forward, on "Attack"
  float flashSeconds = 0.15f;  ///< on "Hit"
  Color flashColor{Vec4(1, 1, 1, 1)};
  float enterHeight = 7.0f;    ///< units above its place it drops from, on "Enter"
  float enterDelay = 0.0f;     ///< seconds it waits out of sight before dropping
  float enterSeconds = 0.45f;  ///< seconds of the fall

  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  void SetTrigger(std::string_view name);
  /// Scene time of the last firing of a trigger, or a negative number if never fired.
  double LastTrigger(std::string_view name) const;
  int TriggerCount(std::string_view name) const;

  /// The visible pose at the given scene time: offset of the body and tint strength.
  struct Pose {
    Vec3 offset{0.0f};
    Vec3 scale{1.0f};    ///< about the object's origin (its feet)
    float tilt = 0.0f;   ///< radians about the object's right axis (a fall is pi/2)
    float flash = 0.0f;  ///< 0..1
    bool hidden = false;  ///< waiting to enter
    float landed = -1.0f;  ///< seconds since an entrance landed, or negative
    float drop = 0.0f;     ///< the part of offset.y that is an entrance still falling
  };
  /// bobPhase (radians) sets one body's walk apart from its neighbours'.
  Pose PoseAt(double time, float bobPhase = 0.0f) const;

 private:
  struct Param {
    std::string name;
    bool value = false;
    double since = 0.0;  // when the boolean last changed
    double lastFired = -1.0;
    int fired = 0;
  };
  Param& Find(std::string_view name);
  const Param* FindConst(std::string_view name) const;
  // From the pool: a gate's every copy starts walking, and so makes this list, in one step.
  std::vector<Param, pool::Allocator<Param>> params_;
};

void RegisterAnimComponents();

}  // namespace platform
