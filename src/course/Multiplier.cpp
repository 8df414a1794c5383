#include "course/Multiplier.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

#include "course/MinionScript.h"
#include "feedback/Sounds.h"
#include "platform/base/WarmHeap.h"
#include "platform/random/Random.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"

using namespace platform;

namespace {

float ScatterComponent(Random* random) { return random ? random->InsideUnitSphere().x : 0.0f; }

// Fresh heap a copy takes with its spawn effect (its object and components, its collider and
// body in Bullet, its share of the lists): about 3 KB, measured on a 500-copy step.
constexpr std::size_t kCopyBytes = 4 * 1024;
// The minions a crowd's front brings into a gate within one step.
constexpr std::size_t kFront = 256;

}  // namespace

void Multiplier::Awake() {
  // The level is loading: the pages this gate's first burst will want are touched now, not in
  // the step the crowd reaches it.
  const int perMinion = std::clamp(number, 0, kMaxCopies);
  memory::KeepWarm(std::size_t(perMinion) * kFront * kCopyBytes);
  // And the scene's lists have room for the burst (each copy, its spawn effect, its collider and
  // tween), so that it moves none of them.
  scene().KeepRoomFor(std::size_t(perMinion) * kFront * 2);
  burst_.reserve(std::size_t(perMinion));
  // A front's minions and their copies join the used list, and each records its gate event.
  used.KeepRoom(kFront * (std::size_t(perMinion) + 1));
  if (Trace* trace = scene().services().trace) trace->KeepRoom(kFront);
}

void Multiplier::Start() {
  if (TextLabel* label = text.get()) label->text = "X" + std::to_string(number);
  if (number > kMaxCopies) {
    spdlog::warn("gate '{}' asks for {} copies per minion; making {}", gameObject().name(), number, kMaxCopies);
  }
}

bool Multiplier::MarkUsed(ObjectId id) {
  // Grown by half again at least, and by a front's copies: they take fresh slots one above
  // another, the first of them here.
  if (id.index >= usedGeneration_.size()) {
    const size_t copies = size_t(std::clamp(number, 0, kMaxCopies)) * kFront;
    usedGeneration_.resize(std::max(size_t(id.index) + 1 + copies, usedGeneration_.size() * 3 / 2), 0);
  }
  uint64_t& mark = usedGeneration_[id.index];
  const uint64_t generation = uint64_t(id.generation) + 1;
  if (mark == generation) return false;
  mark = generation;
  return true;
}

void Multiplier::OnTriggerEnter(Collider& other) {
  GameObject& entering = other.gameObject();
  MinionScript* minion = entering.GetComponent<MinionScript>();
  if (!minion || !MarkUsed(entering.id())) return;
  used.Add(minion);
  const int copies = std::min({number, kMaxCopies, MinionScript::Room(scene())});
  Random* random = scene().services().random;
  if (copies > 0) memory::ReleaseWarm();
  // A copy's components stand in its source's order: its script is found by place, not by type.
  const auto parts = entering.components();
  const size_t scriptAt = size_t(std::find(parts.begin(), parts.end(), minion) - parts.begin());
  // The copies are made first and awoken after, in the same order: their colliders then join the
  // physics one after another, the same registrations as one at a time, with the code of each
  // step warm for the next copy.
  burst_.clear();
  for (int i = 0; i < copies; ++i) {
    const Vec3 p = entering.transform().position();
    const float a = ScatterComponent(random);
    const float b = ScatterComponent(random);
    GameObject& copy = scene().CloneToAwaken(minion->gameObject(), p + Vec3(a, 0.0f, b), IdentityRotation());
    const auto copiedParts = copy.components();
    Component* at = scriptAt < copiedParts.size() ? copiedParts[scriptAt] : nullptr;
    auto* copied = at && &at->type() == &minion->type() ? static_cast<MinionScript*>(at) : copy.GetComponent<MinionScript>();
    copied->StartMoving();
    MarkUsed(copy.id());
    used.Add(copied);
    burst_.push_back(&copy);
  }
  for (GameObject* copy : burst_) scene().Awaken(*copy);
  burst_.clear();
  // A crowd at a gate records hundreds of these: the one field goes in without an object built.
  if (Trace* trace = scene().services().trace) trace->Event("gate", "copies", copies > 0 ? copies : 0);
  PlaySound(scene(), Sound::Gate);
}
