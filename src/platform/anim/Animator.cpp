/*
 * Keeps named booleans and triggers with the times they last changed or fired, and works out a
 * body's pose from them for a given time. The setters stamp the scene's clock; PoseAt changes
 * nothing, so the same time, phase, settings and parameters give the same pose. Its effects are
 * layered: offsets add up, while scale, tilt and flash each come from a single effect.
 */
#include "platform/anim/Animator.h"

#include "platform/anim/Oscillator.h"
#include "platform/data/FieldTraits.h"

#include <algorithm>
#include <cmath>

namespace platform {

// Adds the name when it is new. Growing the list can move it, so a returned reference holds only
// until the next new name.
Animator::Param& Animator::Find(std::string_view name) {
  for (Param& p : params_)
    if (p.name == name) return p;
  params_.push_back(Param{std::string(name)});
  return params_.back();
}

const Animator::Param* Animator::FindConst(std::string_view name) const {
  for (const Param& p : params_)
    if (p.name == name) return &p;
  return nullptr;
}

void Animator::SetBool(std::string_view name, bool value) {
  Param& p = Find(name);
  // Only a change restarts the clock, so setting true each frame does not hold Lift or Death at
  // the start of its ramp.
  if (p.value != value) p.since = scene().time().time;
  p.value = value;
}

bool Animator::GetBool(std::string_view name) const {
  const Param* p = FindConst(name);
  return p && p->value;
}

void Animator::SetTrigger(std::string_view name) {
  Param& p = Find(name);
  p.lastFired = scene().time().time;
  ++p.fired;
}

double Animator::LastTrigger(std::string_view name) const {
  const Param* p = FindConst(name);
  return p ? p->lastFired : -1.0;
}

int Animator::TriggerCount(std::string_view name) const {
  const Param* p = FindConst(name);
  return p ? p->fired : 0;
}

Animator::Pose Animator::PoseAt(double time, float bobPhase) const {
  Pose pose;
  if (const Param* move = FindConst("Move"); move && move->value) {
    // The phase also nudges the pace a little, so a crowd never falls back into step.
    const float rate = bobRate * (1.0f + 0.06f * std::sin(bobPhase * 3.0f));
    // The absolute sine keeps the bob upward, with two hops per full turn.
    pose.offset.y += bobHeight * std::abs(std::sin(float(time) * rate + bobPhase));
  }
  if (const Param* enter = FindConst("Enter"); enter && enter->lastFired >= 0.0) {
    // Fired at 10 s with a delay of 0.5 and a fall of 0.45: hidden until 10.5, dropping until
    // 10.95, squashing until 11.55.
    const float t = float(time - enter->lastFired) - std::max(0.0f, enterDelay);
    const float fall = std::max(enterSeconds, 0.05f);
    if (t < 0.0f) {
      pose.hidden = true;
    } else if (t < fall) {
      const float k = t / fall;
      // Falls faster as it goes: halfway in time, a height of 7 still has 7 x 0.75 = 5.25 left.
      pose.drop = enterHeight * (1.0f - k * k);
      pose.offset.y += pose.drop;
      pose.scale = Vec3(0.85f, 1.2f, 0.85f);  // stretched by the fall
    } else if (const float since = t - fall; since < 0.6f) {
      pose.landed = since;
      // A squash on landing that springs back and settles.
      const float s = std::exp(-since * 9.0f) * std::cos(since * 26.0f);
      // At touchdown s is 1, giving 1.22 wide and 0.7 high.
      pose.scale = Vec3(1.0f + 0.22f * s, 1.0f - 0.3f * s, 1.0f + 0.22f * s);
    }
  }
  // Ramps up over 0.2 s; clearing the boolean removes the lift at once.
  if (const Param* lift = FindConst("Lift"); lift && lift->value)
    pose.offset.y += liftHeight * std::min(1.0f, float(time - lift->since) / 0.2f);
  if (const Param* death = FindConst("Death"); death && death->value)
    pose.tilt = 1.5707964f * std::min(1.0f, float(time - death->since) / 0.4f);
  if (const Param* attack = FindConst("Attack"); attack && attack->lastFired >= 0.0) {
    // Out and back in 0.25 s, farthest at the middle.
    const float t = float(time - attack->lastFired) / 0.25f;
    if (t >= 0.0f && t < 1.0f) pose.offset.z += punchDistance * std::sin(t * 3.14159265f);
  }
  if (const Param* hit = FindConst("Hit"); hit && hit->lastFired >= 0.0 && flashSeconds > 0.0f) {
    const float t = float(time - hit->lastFired) / flashSeconds;
    if (t >= 0.0f && t < 1.0f) pose.flash = 1.0f - t;
  }
  return pose;
}

// PoseAt applies its own 0.05 floor to enterSeconds as well, which also covers values assigned
// directly in code.
void RegisterAnimComponents() {
  TypeRegistry::Global()
      .Register<Animator>("Animator")
      .Field("bobHeight", &Animator::bobHeight)
      .Field("bobRate", &Animator::bobRate)
      .Field("liftHeight", &Animator::liftHeight)
      .Field("punchDistance", &Animator::punchDistance)
      .Field("flashSeconds", &Animator::flashSeconds)
      .Field("flashColor", &Animator::flashColor)
      .Field("enterHeight", &Animator::enterHeight, FieldLimit::Clamp(0, 100))
      .Field("enterDelay", &Animator::enterDelay, FieldLimit::Clamp(0, 10))
      .Field("enterSeconds", &Animator::enterSeconds, FieldLimit::Clamp(0.05, 10));
  TypeRegistry::Global()
      .Register<Oscillator>("Oscillator")
      .Field("axis", &Oscillator::axis)
      .Field("amplitude", &Oscillator::amplitude)
      .Field("period", &Oscillator::period)
      .Field("phase", &Oscillator::phase);
}

}  // namespace platform
