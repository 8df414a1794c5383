#include "platform/anim/Animator.h"

#include "platform/anim/Oscillator.h"
#include "platform/data/FieldTraits.h"

#include <algorithm>
#include <cmath>

namespace platform {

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

Animator::Pose Animator::PoseAt(double time) const {
  Pose pose;
  if (const Param* move = FindConst("Move"); move && move->value)
    pose.offset.y += bobHeight * std::abs(std::sin(float(time) * bobRate));
  if (const Param* lift = FindConst("Lift"); lift && lift->value)
    pose.offset.y += liftHeight * std::min(1.0f, float(time - lift->since) / 0.2f);
  if (const Param* death = FindConst("Death"); death && death->value)
    pose.tilt = 1.5707964f * std::min(1.0f, float(time - death->since) / 0.4f);
  if (const Param* attack = FindConst("Attack"); attack && attack->lastFired >= 0.0) {
    const float t = float(time - attack->lastFired) / 0.25f;
    if (t >= 0.0f && t < 1.0f) pose.offset.z += punchDistance * std::sin(t * 3.14159265f);
  }
  if (const Param* hit = FindConst("Hit"); hit && hit->lastFired >= 0.0 && flashSeconds > 0.0f) {
    const float t = float(time - hit->lastFired) / flashSeconds;
    if (t >= 0.0f && t < 1.0f) pose.flash = 1.0f - t;
  }
  return pose;
}

void RegisterAnimComponents() {
  TypeRegistry::Global()
      .Register<Animator>("Animator")
      .Field("bobHeight", &Animator::bobHeight)
      .Field("bobRate", &Animator::bobRate)
      .Field("liftHeight", &Animator::liftHeight)
      .Field("punchDistance", &Animator::punchDistance)
      .Field("flashSeconds", &Animator::flashSeconds)
      .Field("flashColor", &Animator::flashColor);
  TypeRegistry::Global()
      .Register<Oscillator>("Oscillator")
      .Field("axis", &Oscillator::axis)
      .Field("amplitude", &Oscillator::amplitude)
      .Field("period", &Oscillator::period)
      .Field("phase", &Oscillator::phase);
}

}  // namespace platform
