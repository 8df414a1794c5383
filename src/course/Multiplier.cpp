#include "course/Multiplier.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

#include "course/MinionScript.h"
#include "feedback/Sounds.h"
#include "platform/random/Random.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"

using namespace platform;

namespace {

float ScatterComponent(Random* random) { return random ? random->InsideUnitSphere().x : 0.0f; }

}  // namespace

void Multiplier::Start() {
  if (TextLabel* label = text.get()) label->text = "X" + std::to_string(number);
  if (number > kMaxCopies) {
    spdlog::warn("gate '{}' asks for {} copies per minion; making {}", gameObject().name(), number, kMaxCopies);
  }
}

void Multiplier::OnTriggerEnter(Collider& other) {
  GameObject& entering = other.gameObject();
  MinionScript* minion = entering.GetComponent<MinionScript>();
  if (!minion || !usedIds_.insert(entering.id()).second) return;
  used.Add(minion);
  const int copies = std::min({number, kMaxCopies, MinionScript::Room(scene())});
  Random* random = scene().services().random;
  for (int i = 0; i < copies; ++i) {
    const Vec3 p = entering.transform().position();
    const float a = ScatterComponent(random);
    const float b = ScatterComponent(random);
    GameObject& copy = scene().Clone(minion->gameObject(), p + Vec3(a, 0.0f, b), IdentityRotation());
    MinionScript* copied = copy.GetComponent<MinionScript>();
    copied->StartMoving();
    usedIds_.insert(copy.id());
    used.Add(copied);
  }
  if (Trace* trace = scene().services().trace) trace->Event("gate", {{"copies", copies > 0 ? copies : 0}});
  PlaySound(scene(), Sound::Gate);
}
