#include "AutoplayBot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/render/CameraMath.h"
#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"

namespace inkmarch {

using platform::Vec3;
using Seen = AutoplayBot::Seen;
using Look = AutoplayBot::Look;

namespace {

// The palette every level uses (one colour per meaning), as a player learns it.
constexpr float kGrey[] = {0x9a / 255.f, 0xa0 / 255.f, 0xa6 / 255.f};
constexpr float kGreen[] = {0x38 / 255.f, 0xc1 / 255.f, 0x72 / 255.f};
constexpr float kDarkRed[] = {0x5c / 255.f, 0x1a / 255.f, 0x1a / 255.f};
constexpr float kOrange[] = {0xff / 255.f, 0x8c / 255.f, 0x1a / 255.f};
constexpr float kRed[] = {0xe0 / 255.f, 0x41 / 255.f, 0x3a / 255.f};
constexpr float kBlue[] = {0x3d / 255.f, 0x7e / 255.f, 0xff / 255.f};
constexpr float kDarkBlue[] = {0x2b / 255.f, 0x5f / 255.f, 0xd9 / 255.f};

// How the game feels to play, learnt by watching it: a stroke spawns a minion about every 0.8
// units and a minion is about half a unit wide.
constexpr float kMinionRadius = 0.25f;
constexpr float kSpawnSpacing = 0.8f;
// Where strokes may go: well inside the ground that takes them.
constexpr float kSurfaceMinX = -5.6f, kSurfaceMaxX = 5.6f;
constexpr float kSurfaceNearZ = 1.0f, kSurfaceFarZ = 13.2f;
// A person's pace: look again about ten times a second, let the stroke's tip catch up with
// the finger before lifting it.
constexpr double kLookEvery = 0.1;
constexpr int kHoldFrames = 14;
constexpr double kStrokeSpeed = 12.0;
// In the fight strokes stay on our own half of the field.
constexpr float kOwnHalf = 6.3f;

bool Near(const platform::Color& c, const float (&rgb)[3]) {
  return std::abs(c.rgba.x - rgb[0]) < 0.04f && std::abs(c.rgba.y - rgb[1]) < 0.04f &&
         std::abs(c.rgba.z - rgb[2]) < 0.04f;
}

// How a label shows its number: "12", or "X2" on a gate.
enum class Form { Plain, Gate };

std::optional<int> Number(const std::string& text, Form form) {
  std::string digits = text;
  if (form == Form::Gate) {
    if (digits.empty() || (digits[0] != 'X' && digits[0] != 'x')) return std::nullopt;
    digits.erase(0, 1);
  }
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(digits.c_str(), &end, 10);
  if (end == digits.c_str() || *end != '\0' || v < 0 || v > 1000000) return std::nullopt;
  return int(v);
}

float Near(const Seen& s) { return s.centre.z - s.half.z; }
float Far(const Seen& s) { return s.centre.z + s.half.z; }
bool InLane(const Seen& s, float x, float pad) { return std::abs(x - s.centre.x) < s.half.x + pad; }

double PathLength(const std::vector<Vec3>& path) {
  double total = 0.0;
  for (size_t i = 1; i < path.size(); ++i) total += platform::Distance(path[i], path[i - 1]);
  return total;
}

Vec3 AlongPath(const std::vector<Vec3>& path, double distance) {
  for (size_t i = 1; i < path.size(); ++i) {
    const double segment = platform::Distance(path[i], path[i - 1]);
    if (distance <= segment && segment > 0.0) return path[i - 1] + (path[i] - path[i - 1]) * float(distance / segment);
    distance -= segment;
  }
  return path.back();
}

// A copy from a gate lands up to a unit to either side, more often near the middle.
constexpr float kScatter[] = {-0.8f, -0.4f, 0.0f, 0.4f, 0.8f};
constexpr double kScatterWeight[] = {0.36 / 3.4, 0.84 / 3.4, 1.0 / 3.4, 0.84 / 3.4, 0.36 / 3.4};

struct Field {
  std::vector<const Seen*> obstacles;  // by distance
  std::vector<const Seen*> gates;
  std::vector<const Seen*> blockers;  // kill zones and hazards
  std::vector<const Seen*> mine;
  std::vector<const Seen*> enemies;
  const Seen* boss = nullptr;
  Vec3 player{0.0f};  // on the ground
};

Field Sort(const std::vector<Seen>& seen) {
  Field f;
  for (const Seen& s : seen) {
    switch (s.look) {
      case Look::Obstacle: f.obstacles.push_back(&s); break;
      case Look::Gate: f.gates.push_back(&s); break;
      case Look::KillZone:
      case Look::Hazard: f.blockers.push_back(&s); break;
      case Look::Minion: f.mine.push_back(&s); break;
      case Look::Enemy: f.enemies.push_back(&s); break;
      case Look::Boss: f.boss = &s; break;
      case Look::Player: f.player = Vec3(s.centre.x, 0.0f, s.centre.z); break;
    }
  }
  std::sort(f.obstacles.begin(), f.obstacles.end(), [](auto a, auto b) { return Near(*a) < Near(*b); });
  return f;
}

// Expected minions reaching `target` for one minion marching up lane x from z: kill zones and
// hazards end it, gates add their copies (scattered), missing the target counts nothing.
double Yield(const Field& f, const Seen& target, float x, float z, int depth) {
  if (!InLane(target, x, kMinionRadius) || Near(target) < z) return 0.0;
  const Seen* next = nullptr;
  float nextZ = Near(target);
  for (const Seen* b : f.blockers)
    if (InLane(*b, x, kMinionRadius) && Far(*b) > z && std::max(Near(*b), z) < nextZ) next = b, nextZ = std::max(Near(*b), z);
  const Seen* gate = nullptr;
  for (const Seen* g : f.gates)
    if (InLane(*g, x, -0.05f) && Near(*g) >= z && Near(*g) < nextZ) gate = g, nextZ = Near(*g), next = nullptr;
  if (next) return 0.0;
  if (!gate) return 1.0;
  const float past = Far(*gate) + 0.01f;
  double yield = Yield(f, target, x, past, depth + 1);
  if (depth < 4) {
    double copies = 0.0;
    for (size_t k = 0; k < std::size(kScatter); ++k) copies += kScatterWeight[k] * Yield(f, target, x + kScatter[k], past, depth + 1);
    yield += gate->number * copies;
  }
  return yield;
}

// Drawn minions still on their way, counted against the first obstacle in their lane.
double InFlight(const Field& f, const Seen& obstacle) {
  double total = 0.0;
  for (const Seen* m : f.mine) {
    if (m->centre.z > Near(obstacle) || !InLane(obstacle, m->centre.x, kMinionRadius)) continue;
    const Seen* first = nullptr;
    for (const Seen* o : f.obstacles)
      if (InLane(*o, m->centre.x, kMinionRadius) && Far(*o) > m->centre.z) {
        first = o;
        break;
      }
    if (first == &obstacle) total += Yield(f, obstacle, m->centre.x, m->centre.z, 0);
  }
  return total;
}

}  // namespace

std::vector<Seen> AutoplayBot::See(const platform::Scene& scene) {
  struct Label {
    Vec3 at;
    const std::string* text;
  };
  std::vector<Label> labels;
  for (const platform::TextLabel* l : scene.FindObjectsOfType<platform::TextLabel>()) {
    const platform::Transform& t = l->transform();
    labels.push_back({t.position() + t.rotation() * l->offset, &l->text});
  }
  const auto labelAt = [&](const Vec3& centre, float reach, Form form) -> std::optional<int> {
    for (const Label& l : labels) {
      const float dx = l.at.x - centre.x, dz = l.at.z - centre.z;
      if (dx * dx + dz * dz > reach * reach) continue;
      if (auto n = Number(*l.text, form)) return n;
    }
    return std::nullopt;
  };

  std::vector<Seen> seen;
  for (const platform::MeshRenderer* m : scene.FindObjectsOfType<platform::MeshRenderer>()) {
    if (!m->visible) continue;
    const platform::Transform& t = m->transform();
    const Vec3 scale = t.lossyScale();
    const platform::Quat r = t.rotation();
    Seen s{Look::Obstacle};
    s.centre = t.position() + r * (m->offset * scale);
    const Vec3 half = glm::abs(m->size * scale) * 0.5f;
    // The world box of a turned mesh: each world axis gathers the turned local extents.
    const glm::mat3 rot = glm::mat3_cast(r);
    for (int i = 0; i < 3; ++i)
      s.half[i] = std::abs(rot[0][i]) * half.x + std::abs(rot[1][i]) * half.y + std::abs(rot[2][i]) * half.z;

    const platform::Color& c = m->color;
    if (Near(c, kGrey)) {
      // A grey block with its number on top is an obstacle; loose grey pieces are debris.
      const auto n = labelAt(s.centre, 0.6f, Form::Plain);
      if (!n || s.half.x < 0.5f) continue;
      s.number = *n;
    } else if (Near(c, kGreen)) {
      const auto n = labelAt(s.centre, 0.6f, Form::Gate);
      if (!n) continue;
      s.look = Look::Gate;
      s.number = *n;
    } else if (Near(c, kDarkRed)) {
      s.look = Look::KillZone;
    } else if (Near(c, kOrange)) {
      s.look = Look::Hazard;
    } else if (Near(c, kRed)) {
      s.look = s.half.y > 0.4f ? Look::Boss : Look::Enemy;
    } else if (Near(c, kBlue) && s.half.y < 0.4f) {
      s.look = Look::Minion;
    } else if (Near(c, kDarkBlue)) {
      s.look = Look::Player;
    } else {
      continue;
    }
    seen.push_back(s);
  }
  return seen;
}

namespace {

platform::GameObject* Shown(const platform::Scene& scene, const char* name) { return scene.Find(name); }

std::optional<int> SupplyShown(const platform::Scene& scene) {
  platform::GameObject* go = Shown(scene, "MinionNumber");
  const platform::UiLabel* label = go ? go->GetComponent<platform::UiLabel>() : nullptr;
  return label ? Number(label->text, Form::Plain) : std::nullopt;
}

}  // namespace

platform::PointerState AutoplayBot::Next(const platform::Scene& scene, double frameSeconds) {
  time_ += frameSeconds;
  platform::PointerState p;
  p.position = lastPointer_;
  if (stroke_) {
    Continue(scene, frameSeconds, p);
  } else if (releaseClick_) {
    releaseClick_ = false;
    p.released = true;
  } else {
    p = Decide(scene, frameSeconds);
  }
  lastPointer_ = p.position;
  return p;
}

platform::PointerState AutoplayBot::Decide(const platform::Scene& scene, double frameSeconds) {
  platform::PointerState p;
  p.position = lastPointer_;
  if (Shown(scene, "GameOverPanel")) return p;

  if (platform::GameObject* start = Shown(scene, "StartButton")) {
    const platform::UiRect* rect = start->GetComponent<platform::UiRect>();
    if (rect && time_ - clickedAt_ > 1.0) {
      clickedAt_ = time_;
      releaseClick_ = true;
      p.pressed = p.held = true;
      p.position = rect->Rect().Center();
    }
    return p;
  }
  if (time_ < nextLook_) return p;
  nextLook_ = time_ + kLookEvery;

  const std::optional<int> supply = SupplyShown(scene);
  if (!supply || *supply <= 0) return p;
  fullSupply_ = std::max(fullSupply_, *supply);

  const std::vector<Seen> seen = See(scene);
  EstimateScroll(seen, time_);
  const bool bossShown = std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.look == Look::Boss; });
  std::optional<Stroke> plan;
  if (bossShown) {
    // The countdown runs before drawing is allowed again; a finger down then would be wasted.
    platform::GameObject* counter = Shown(scene, "Counter");
    const platform::UiLabel* label = counter ? counter->GetComponent<platform::UiLabel>() : nullptr;
    if (label && label->text == "FIGHT!" && fightSeenAt_ < 0.0) fightSeenAt_ = time_;
    const bool fighting = Shown(scene, "BossFightTitle") || (fightSeenAt_ >= 0.0 && time_ - fightSeenAt_ > 0.5);
    if (fighting) plan = PlanFight(seen, *supply);
  } else {
    plan = PlanCourse(seen, *supply);
  }
  if (!plan) return p;
  Begin(std::move(*plan));
  Continue(scene, frameSeconds, p);
  return p;
}

void AutoplayBot::EstimateScroll(const std::vector<Seen>& seen, double now) {
  // Follow the nearest labelled block ahead and see how fast it comes.
  const Seen* nearest = nullptr;
  for (const Seen& s : seen)
    if ((s.look == Look::Obstacle || s.look == Look::Gate) && s.centre.z > 2.0f &&
        (!nearest || s.centre.z < nearest->centre.z))
      nearest = &s;
  if (!nearest) {
    trackedAt_.reset();
    return;
  }
  if (trackedAt_ && std::abs(trackedAt_->x - nearest->centre.x) < 0.01f && now > trackedTime_) {
    const double dz = trackedAt_->z - nearest->centre.z;
    const double speed = dz / (now - trackedTime_);
    if (speed > 0.5 && speed < 20.0) scroll_ = 0.7 * scroll_ + 0.3 * speed;
  }
  trackedAt_ = nearest->centre;
  trackedTime_ = now;
}

std::optional<AutoplayBot::Stroke> AutoplayBot::PlanCourse(const std::vector<Seen>& seen, int supply) {
  const Field f = Sort(seen);
  // The first obstacle ahead that the minions already on their way will not break.
  const Seen* target = nullptr;
  double deficit = 0.0;
  for (const Seen* o : f.obstacles) {
    if (Far(*o) < f.player.z - 0.5f || o->number <= 0) continue;
    deficit = o->number - InFlight(f, *o);
    if (deficit > 0.0) {
      target = o;
      break;
    }
  }
  if (!target) return std::nullopt;

  // The lane that brings the most minions to it per minion drawn, with a little room either side.
  float bestX = target->centre.x;
  double bestYield = 0.0;
  for (float x = kSurfaceMinX; x <= kSurfaceMaxX + 1e-3f; x += 0.2f) {
    const double y = std::min({Yield(f, *target, x - 0.15f, kSurfaceNearZ, 0), Yield(f, *target, x, kSurfaceNearZ, 0),
                               Yield(f, *target, x + 0.15f, kSurfaceNearZ, 0)});
    const bool better = y > bestYield + 0.05 ||
                        (y > bestYield - 0.05 && std::abs(x - target->centre.x) < std::abs(bestX - target->centre.x));
    if (better && y > 0.4) bestX = x, bestYield = std::max(y, bestYield);
  }
  if (bestYield <= 0.0) return std::nullopt;

  // Room on the ground in that lane: from the near edge up to the first thing in the lane,
  // less the ground the course will cover while the stroke is drawn.
  float zA = kSurfaceNearZ;
  for (const Seen* b : f.blockers)
    if (InLane(*b, bestX, kMinionRadius + 0.1f) && Near(*b) < zA + 1.5f && Far(*b) > zA - 0.3f) zA = Far(*b) + 0.5f;
  float ahead = kSurfaceFarZ + 0.5f;
  const auto limit = [&](const Seen& s, float pad) {
    if (InLane(s, bestX, pad) && Far(s) > zA) ahead = std::min(ahead, Near(s));
  };
  for (const Seen* g : f.gates) limit(*g, kMinionRadius);
  for (const Seen* b : f.blockers) limit(*b, kMinionRadius + 0.1f);
  for (const Seen* o : f.obstacles) limit(*o, kMinionRadius);

  const int needed = std::max(1, int(std::ceil(deficit / bestYield)) + 1);
  int count = std::min(supply, needed);
  const double drawSeconds = (count - 1) * kSpawnSpacing / kStrokeSpeed + kHoldFrames / 60.0 + 0.1;
  const float zB = std::min(kSurfaceFarZ, ahead - 0.5f - float(scroll_ * drawSeconds));
  const int room = zB > zA ? int((zB - zA) / kSpawnSpacing) + 1 : 0;
  if (room < 1) return std::nullopt;

  // Wait for more supply while it still grows and there is time; the gate in the lane and the
  // target itself set how long.
  const double secondsLeft = (Near(*target) - f.player.z - 1.0) / std::max(1.0, scroll_);
  const bool urgent = secondsLeft < 3.0 || (room < needed && ahead < kSurfaceFarZ);
  const bool enough = supply >= needed || supply >= fullSupply_;
  if (!enough && !urgent) return std::nullopt;
  count = std::min(count, room);

  Stroke s;
  s.speed = kStrokeSpeed;
  const float length = (count - 1) * kSpawnSpacing + 0.2f;
  s.path = {Vec3(bestX, 0.0f, zA), Vec3(bestX, 0.0f, std::min(zB, zA + length))};
  return s;
}

std::optional<AutoplayBot::Stroke> AutoplayBot::PlanFight(const std::vector<Seen>& seen, int supply) {
  const Field f = Sort(seen);
  if (!f.boss) return std::nullopt;

  // How each enemy moves, from where it stood at the last look.
  struct Threat {
    Vec3 at;
    Vec3 velocity;
  };
  std::vector<Threat> threats;
  std::vector<Vec3> now;
  for (const Seen* e : f.enemies) {
    now.push_back(e->centre);
    Vec3 velocity(0.0f);
    float best = 0.8f;
    for (const Vec3& before : lastEnemies_) {
      const float d = platform::Distance(before, e->centre);
      if (d < best) best = d, velocity = (e->centre - before) / float(std::max(1e-3, time_ - lastEnemiesAt_));
    }
    // Close to us already: a stroke there would come too late and start on our own character.
    if (e->centre.z < f.player.z + 1.2f) continue;
    // Only those walking at us matter; one standing or passing by costs nothing yet.
    const Vec3 toPlayer = f.player - e->centre;
    const float speed = glm::length(velocity);
    if (speed < 0.5f || glm::dot(toPlayer, velocity) <= 0.0f) continue;
    const Vec3 heading = velocity / speed;
    const float miss = glm::length(toPlayer - heading * glm::dot(toPlayer, heading));
    if (miss > 1.1f) continue;
    // One of ours is already standing in its way.
    const bool covered = std::any_of(f.mine.begin(), f.mine.end(), [&](const Seen* m) {
      const Vec3 d = m->centre - e->centre;
      const float along = glm::dot(d, heading);
      return along > 0.0f && along < 3.0f && glm::length(d - heading * along) < 2.0f * kMinionRadius;
    });
    if (!covered) threats.push_back({e->centre, velocity});
  }
  lastEnemies_ = std::move(now);
  lastEnemiesAt_ = time_;

  Stroke s;
  s.speed = kStrokeSpeed;
  if (!threats.empty()) {
    // Start at the one closest to us and run through its neighbours, aiming where each will be
    // when the stroke's tip gets there: a minion spawned on an enemy takes it out at once.
    std::sort(threats.begin(), threats.end(), [&](const Threat& a, const Threat& b) { return a.at.z < b.at.z; });
    std::vector<bool> used(threats.size(), false);
    size_t current = 0;
    used[0] = true;
    double travelled = 0.0;
    const auto aim = [&](const Threat& t, double seconds) {
      Vec3 p = t.at + t.velocity * float(seconds);
      p.y = 0.0f;
      p.x = std::clamp(p.x, kSurfaceMinX, kSurfaceMaxX);
      p.z = std::clamp(p.z, f.player.z + kSurfaceNearZ, f.player.z + kOwnHalf);
      return p;
    };
    constexpr double kTipLag = 0.12;
    s.path.push_back(aim(threats[0], 0.0));
    for (int n = 1; n < supply; ++n) {
      size_t next = threats.size();
      float best = 2.5f;
      for (size_t i = 0; i < threats.size(); ++i) {
        if (used[i]) continue;
        const float d = platform::Distance(threats[i].at, threats[current].at);
        if (d < best) best = d, next = i;
      }
      if (next == threats.size()) break;
      used[next] = true;
      travelled += best;
      s.path.push_back(aim(threats[next], travelled / s.speed + kTipLag));
      current = next;
    }
    if (s.path.size() == 1) s.path.push_back(s.path.front());
    return s;
  }

  // Attack from our own half of the field, a few at a time: a column up the lane with the
  // fewest enemies in the way (each one met costs a hit on the boss), bending toward the middle
  // once it reaches the half-way line.
  if (supply < std::min(fullSupply_, 3)) return std::nullopt;
  const float z = f.player.z + 1.3f;
  const float top = f.player.z + kOwnHalf;
  float bestX = f.boss->centre.x;
  int fewest = 1 << 30;
  for (float x = kSurfaceMinX; x <= kSurfaceMaxX + 0.01f; x += 0.4f) {
    int inWay = 0;
    for (const Seen* e : f.enemies)
      if (std::abs(e->centre.x - x) < 0.7f && e->centre.z > z) ++inWay;
    const bool better = inWay < fewest ||
                        (inWay == fewest && std::abs(x - f.boss->centre.x) < std::abs(bestX - f.boss->centre.x));
    if (better) fewest = inWay, bestX = x;
  }
  const float length = (supply - 1) * kSpawnSpacing + 0.2f;
  const float up = std::min(length, top - z);
  s.path = {Vec3(bestX, 0.0f, z), Vec3(bestX, 0.0f, z + up)};
  if (length > up) {
    const float toward = bestX > f.boss->centre.x ? -1.0f : 1.0f;
    const float side = std::clamp(bestX + toward * (length - up), kSurfaceMinX, kSurfaceMaxX);
    s.path.push_back(Vec3(side, 0.0f, z + up));
  }
  return s;
}

void AutoplayBot::Begin(Stroke stroke) {
  stroke_ = std::move(stroke);
  along_ = 0.0;
  // A stroke on one spot spawns its minion at the press; there is no tip to wait for.
  holdFrames_ = PathLength(stroke_->path) < 0.1 ? 1 : kHoldFrames;
  pressedOnce_ = false;
  ++strokes_;
}

bool AutoplayBot::Continue(const platform::Scene& scene, double frameSeconds, platform::PointerState& p) {
  const platform::Camera* camera = platform::Camera::Main(scene);
  const auto screen = [&](const Vec3& world) {
    const auto at = camera ? platform::WorldToScreen(camera->View(), world, scene.services().screenSize) : std::nullopt;
    return at ? *at : p.position;
  };
  const std::vector<Vec3>& path = stroke_->path;
  if (!pressedOnce_) {
    pressedOnce_ = true;
    p.pressed = p.held = true;
    p.position = screen(path.front());
    return true;
  }
  const double length = PathLength(path);
  if (along_ < length) {
    along_ = std::min(length, along_ + stroke_->speed * frameSeconds);
    p.held = true;
    p.position = screen(AlongPath(path, along_));
    return true;
  }
  if (holdFrames_-- > 0) {
    p.held = true;
    p.position = screen(path.back());
    return true;
  }
  p.released = true;
  p.held = false;
  stroke_.reset();
  nextLook_ = time_ + kLookEvery;
  return false;
}

}  // namespace inkmarch
