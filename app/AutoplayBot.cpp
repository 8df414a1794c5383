#include "AutoplayBot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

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
constexpr float kKillZone[] = {0x6a / 255.f, 0x8f / 255.f, 0xb5 / 255.f};
constexpr float kOrange[] = {0xff / 255.f, 0x8c / 255.f, 0x1a / 255.f};
constexpr float kRed[] = {0xe0 / 255.f, 0x41 / 255.f, 0x3a / 255.f};
constexpr float kBlue[] = {0x3d / 255.f, 0x7e / 255.f, 0xff / 255.f};
constexpr float kDarkBlue[] = {0x2b / 255.f, 0x5f / 255.f, 0xd9 / 255.f};
// Two colours read as the same when each channel is this close.
constexpr float kColourTolerance = 0.04f;
// A number belongs to the block it floats over when it is this close, on the ground plane.
constexpr float kLabelReach = 0.6f;
// Loose debris pieces are narrower than a whole block; minions are shorter than a character.
constexpr float kBlockMinHalfWidth = 0.5f;
constexpr float kCharacterMinHalfHeight = 0.4f;

// How the game feels to play, learnt by watching it: a stroke spawns a minion about every 0.8
// units, a minion is about half a unit wide and marches about five units a second.
constexpr float kMinionRadius = 0.25f;
constexpr float kSpawnSpacing = 0.8f;
constexpr float kMinionSpeed = 5.0f;
// Where strokes may go: well inside the ground that takes them.
constexpr float kSurfaceMinX = -5.6f, kSurfaceMaxX = 5.6f;
constexpr float kSurfaceNearZ = 1.0f, kSurfaceFarZ = 13.2f;
// Let the stroke's tip catch up with the finger before lifting it.
constexpr int kTipCatchUpFrames = 14;
// The finger's pace along a stroke on the ground, before the drag limit in pixels.
constexpr double kStrokeWorldSpeed = 12.0;
// The course: lanes are tried this far apart and must hold a little to either side; a lane is
// worth drawing when a minion in it brings at least this much to the target.
constexpr float kLaneStep = 0.2f;
constexpr float kLaneWobble = 0.15f;
constexpr double kWorthwhileYield = 0.4;
// Wait for more supply unless the target is closer than this, in seconds of scroll.
constexpr double kUrgentSeconds = 3.0;
// How much a new sighting moves the estimate of the scroll speed.
constexpr double kScrollSmoothing = 0.3;
// In the fight strokes stay on our own half of the field.
constexpr float kOwnHalf = 6.3f;
// The fight: an enemy this close is past answering; one slower than this is standing; one whose
// line passes farther than this from us walks by; one of ours this far ahead of it (and this
// close to its line) already blocks it.
constexpr float kTooClose = 1.2f;
constexpr float kStandingSpeed = 0.5f;
constexpr float kWalksBy = 1.1f;
constexpr float kBlockReach = 3.0f;
// The same enemy moves at most this far between two looks.
constexpr float kSameEnemyReach = 0.8f;
// A stroke through threats jumps at most this far to the next one, and the tip trails the
// finger by about this long.
constexpr float kChainReach = 2.5f;
constexpr double kTipLag = 0.12;
// Attacks: a few minions at a time, started just in front of us, in lanes this far apart; an
// enemy this close to a lane is in its way.
constexpr int kAttackMinSupply = 3;
constexpr float kAttackStartZ = 1.3f;
constexpr float kAttackLaneStep = 0.4f;
constexpr float kInTheWay = 0.7f;
// A click holds the button for one frame; another comes a second later at the earliest.
constexpr double kClickRepeatSeconds = 1.0;
// "FIGHT!" is on screen for about this long before the fight's own title shows.
constexpr double kFightAfterCountdown = 0.5;

bool ColourMatches(const platform::Color& c, const float (&rgb)[3]) {
  return std::abs(c.rgba.x - rgb[0]) < kColourTolerance && std::abs(c.rgba.y - rgb[1]) < kColourTolerance &&
         std::abs(c.rgba.z - rgb[2]) < kColourTolerance;
}

// The palette colour a colour reads as: the first that matches, in the order a look tells them apart.
enum class Hue { None, Grey, Green, KillZone, Orange, Red, Blue, DarkBlue };

Hue HueOf(const platform::Color& c) {
  if (ColourMatches(c, kGrey)) return Hue::Grey;
  if (ColourMatches(c, kGreen)) return Hue::Green;
  if (ColourMatches(c, kKillZone)) return Hue::KillZone;
  if (ColourMatches(c, kOrange)) return Hue::Orange;
  if (ColourMatches(c, kRed)) return Hue::Red;
  if (ColourMatches(c, kBlue)) return Hue::Blue;
  if (ColourMatches(c, kDarkBlue)) return Hue::DarkBlue;
  return Hue::None;
}

// How a label shows its number: "12", or "X2" on a gate.
enum class Form { Plain, Gate };

std::optional<int> Number(const std::string& text, Form form) {
  const char* digits = text.c_str();
  size_t size = text.size();
  if (form == Form::Gate) {
    if (size == 0 || (digits[0] != 'X' && digits[0] != 'x')) return std::nullopt;
    ++digits;
    --size;
  }
  if (size == 0) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(digits, &end, 10);
  if (end == digits || *end != '\0' || v < 0 || v > 1000000) return std::nullopt;
  return int(v);
}

float NearEdgeZ(const Seen& s) { return s.centre.z - s.half.z; }
float FarEdgeZ(const Seen& s) { return s.centre.z + s.half.z; }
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

using Field = AutoplayBot::Field;

void ByKind(const std::vector<Seen>& seen, Field& f) {
  f.obstacles.clear();
  f.gates.clear();
  f.blockers.clear();
  f.mine.clear();
  f.enemies.clear();
  f.boss = nullptr;
  f.player = Vec3(0.0f);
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
  std::sort(f.obstacles.begin(), f.obstacles.end(), [](auto a, auto b) { return NearEdgeZ(*a) < NearEdgeZ(*b); });
  // A minion meets a blocker within its radius, and passes through a gate only inside its frame.
  f.blockerEdges.clear();
  f.gateEdges.clear();
  for (const Seen* b : f.blockers)
    f.blockerEdges.push_back({b->centre.x, b->half.x + kMinionRadius, NearEdgeZ(*b), FarEdgeZ(*b), b->number});
  for (const Seen* g : f.gates)
    f.gateEdges.push_back({g->centre.x, g->half.x - 0.05f, NearEdgeZ(*g), FarEdgeZ(*g), g->number});
}

double Through(const Field& f, const Seen& target, float x, const Field::Edges& gate, int depth);

// Expected minions reaching `target` for one minion marching up lane x from z: kill zones and
// hazards end it, gates add their copies (scattered), missing the target counts nothing.
// Nearly every lane ends here without a gate: this part is kept free of the recursion's costs.
inline double Yield(const Field& f, const Seen& target, float x, float z, int depth) {
  if (!InLane(target, x, kMinionRadius) || NearEdgeZ(target) < z) return 0.0;
  bool blocked = false;
  float nextZ = NearEdgeZ(target);
  for (const Field::Edges& b : f.blockerEdges)
    if (std::abs(x - b.x) < b.reach && b.farZ > z && std::max(b.nearZ, z) < nextZ) blocked = true, nextZ = std::max(b.nearZ, z);
  const Field::Edges* gate = nullptr;
  for (const Field::Edges& g : f.gateEdges)
    if (std::abs(x - g.x) < g.reach && g.nearZ >= z && g.nearZ < nextZ) gate = &g, nextZ = g.nearZ, blocked = false;
  if (blocked) return 0.0;
  if (!gate) return 1.0;
  return Through(f, target, x, *gate, depth);
}

// The yield of a minion in lane x that meets `gate` first: it and its copies go on from past it.
[[gnu::noinline]] double Through(const Field& f, const Seen& target, float x, const Field::Edges& gate, int depth) {
  const float past = gate.farZ + 0.01f;
  const double straight = Yield(f, target, x, past, depth + 1);
  double yield = straight;
  if (depth < 4) {
    double copies = 0.0;
    // A copy that lands in the lane itself goes where the minion goes: its yield is known.
    for (size_t k = 0; k < std::size(kScatter); ++k)
      copies += kScatterWeight[k] * (kScatter[k] == 0.0f ? straight : Yield(f, target, x + kScatter[k], past, depth + 1));
    yield += gate.number * copies;
  }
  return yield;
}

// Drawn minions still on their way, counted against the first obstacle in their lane.
double InFlight(const Field& f, const Seen& obstacle) {
  double total = 0.0;
  for (const Seen* m : f.mine) {
    if (m->centre.z > NearEdgeZ(obstacle) || !InLane(obstacle, m->centre.x, kMinionRadius)) continue;
    const Seen* first = nullptr;
    for (const Seen* o : f.obstacles)
      if (InLane(*o, m->centre.x, kMinionRadius) && FarEdgeZ(*o) > m->centre.z) {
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
    size_t reading;
  };
  // What a label's text reads as, in either form; read again only when the text has changed.
  struct Reading {
    std::string text;
    bool read = false;
    std::optional<int> plain, gate;
  };
  // Kept from one look to the next: a look allocates nothing but what it returns.
  thread_local std::vector<Label> labels;
  thread_local std::vector<Reading> readings;
  thread_local size_t lastSeen = 0;
  labels.clear();
  scene.ForEachObjectOfType<platform::TextLabel>([&](const platform::TextLabel& l) {
    const platform::Transform& t = l.transform();
    const size_t i = labels.size();
    labels.push_back({t.position() + t.rotation() * l.offset, i});
    if (readings.size() <= i) readings.emplace_back();
    Reading& r = readings[i];
    if (!r.read || r.text != l.text) {
      r.text = l.text;
      r.plain = Number(l.text, Form::Plain);
      r.gate = Number(l.text, Form::Gate);
      r.read = true;
    }
  });
  const auto labelAt = [&](const Vec3& centre, float reach, Form form) -> std::optional<int> {
    for (const Label& l : labels) {
      const float dx = l.at.x - centre.x, dz = l.at.z - centre.z;
      if (dx * dx + dz * dz > reach * reach) continue;
      const Reading& r = readings[l.reading];
      if (const auto n = form == Form::Gate ? r.gate : r.plain) return n;
    }
    return std::nullopt;
  };

  std::vector<Seen> seen;
  seen.reserve(lastSeen);
  scene.ForEachObjectOfType<platform::MeshRenderer>([&](const platform::MeshRenderer& m) {
    if (!m.visible) return;
    // A colour outside the palette means nothing to a player: not worth placing.
    const platform::Color& c = m.color;
    const Hue hue = HueOf(c);
    if (hue == Hue::None) return;
    const platform::Transform& t = m.transform();
    const Vec3 scale = t.lossyScale();
    const platform::Quat r = t.rotation();
    Seen s{Look::Obstacle};
    s.centre = t.position() + r * (m.offset * scale);
    const Vec3 half = glm::abs(m.size * scale) * 0.5f;
    // The world box of a turned mesh: each world axis gathers the turned local extents.
    const glm::mat3 rot = glm::mat3_cast(r);
    for (int i = 0; i < 3; ++i)
      s.half[i] = std::abs(rot[0][i]) * half.x + std::abs(rot[1][i]) * half.y + std::abs(rot[2][i]) * half.z;

    switch (hue) {
      case Hue::Grey: {
        // A grey block with its number on top is an obstacle; loose grey pieces are debris.
        if (s.half.x < kBlockMinHalfWidth) return;
        const auto n = labelAt(s.centre, kLabelReach, Form::Plain);
        if (!n) return;
        s.number = *n;
        break;
      }
      case Hue::Green: {
        const auto n = labelAt(s.centre, kLabelReach, Form::Gate);
        if (!n) return;
        s.look = Look::Gate;
        s.number = *n;
        break;
      }
      case Hue::KillZone: s.look = Look::KillZone; break;
      case Hue::Orange: s.look = Look::Hazard; break;
      case Hue::Red: s.look = s.half.y > kCharacterMinHalfHeight ? Look::Boss : Look::Enemy; break;
      case Hue::Blue:
        if (s.half.y < kCharacterMinHalfHeight) {
          s.look = Look::Minion;
          break;
        }
        // A tall blue is no minion: it may still read as the player's darker blue.
        if (!ColourMatches(c, kDarkBlue)) return;
        s.look = Look::Player;
        break;
      case Hue::DarkBlue: s.look = Look::Player; break;
      case Hue::None: return;
    }
    seen.push_back(s);
  });
  lastSeen = seen.size();
  return seen;
}

namespace {

// A hud part by name, shown or not: the panels are switched on and off, the parts stay.
platform::GameObject* FindIn(platform::GameObject& root, std::string_view name) {
  if (root.name() == name) return &root;
  for (platform::Transform* child : root.transform().children())
    if (platform::GameObject* found = FindIn(child->gameObject(), name)) return found;
  return nullptr;
}

bool OnScreen(const platform::ObjectRef& ref) {
  const platform::GameObject* go = ref.get();
  return go && go->activeInHierarchy();
}

std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

AutoplayBot::AutoplayBot(std::uint64_t seed, HumanLimits limits) : limits_(limits), rng_(seed ^ 0x5eedb07ull) {}

double AutoplayBot::Uniform() { return double(SplitMix(rng_) >> 11) * (1.0 / 9007199254740992.0); }

platform::Vec2 AutoplayBot::AimError() {
  // Box-Muller: a fingertip lands around its aim, more often near it than far.
  const double u = std::max(Uniform(), 1e-12), v = Uniform();
  const double r = limits_.aimSpreadPixels * std::sqrt(-2.0 * std::log(u));
  return platform::Vec2(float(r * std::cos(2.0 * M_PI * v)), float(r * std::sin(2.0 * M_PI * v)));
}

void AutoplayBot::FindHud(const platform::Scene& scene) {
  if (hud_.root) return;
  hud_ = {};
  platform::GameObject* root = scene.Find("HUD");
  if (!root) return;
  hud_.root = root;
  const auto part = [&](const char* name) { return platform::ObjectRef(FindIn(*root, name)); };
  hud_.gameOver = part("GameOverPanel");
  hud_.start = part("StartButton");
  hud_.fightTitle = part("BossFightTitle");
  if (platform::GameObject* go = FindIn(*root, "MinionNumber")) hud_.supply = go->GetComponent<platform::UiLabel>();
  if (platform::GameObject* go = FindIn(*root, "Counter")) hud_.counter = go->GetComponent<platform::UiLabel>();
}

AutoplayBot::Glance AutoplayBot::TakeIn(const platform::Scene& scene) {
  FindHud(scene);
  Glance g;
  g.at = time_;
  g.gameOver = OnScreen(hud_.gameOver);
  if (OnScreen(hud_.start))
    if (const platform::UiRect* rect = hud_.start->GetComponent<platform::UiRect>()) g.startButton = rect->Rect().Center();
  g.fightTitle = OnScreen(hud_.fightTitle);
  if (const platform::UiLabel* counter = hud_.counter.get(); counter && counter->gameObject().activeInHierarchy())
    g.counter = counter->text;
  if (const platform::UiLabel* supply = hud_.supply.get(); supply && supply->gameObject().activeInHierarchy())
    g.supply = Number(supply->text, Form::Plain);
  g.seen = See(scene);
  return g;
}

const AutoplayBot::Glance* AutoplayBot::Known() const {
  for (auto it = glances_.rbegin(); it != glances_.rend(); ++it)
    if (time_ - it->at >= limits_.reactionSeconds - 1e-9) return &*it;
  return nullptr;
}

platform::PointerState AutoplayBot::Next(const platform::Scene& scene, double frameSeconds) {
  time_ += frameSeconds;
  if (time_ >= nextLook_) {
    nextLook_ = time_ + limits_.lookEverySeconds;
    glances_.push_back(TakeIn(scene));
    EstimateScroll(glances_.back().seen, time_);
    // Keep what is still to be taken in, the glance in hand and the one before it.
    while (glances_.size() > 2 && time_ - glances_[1].at >= limits_.reactionSeconds &&
           time_ - glances_[2].at >= limits_.reactionSeconds)
      glances_.pop_front();
  }
  platform::PointerState p;
  p.position = lastPointer_;
  if (stroke_) {
    Continue(scene, frameSeconds, p);
  } else if (releaseClick_) {
    releaseClick_ = false;
    p.released = true;
    releasedAt_ = time_;
  } else {
    p = Decide(scene, frameSeconds);
  }
  lastPointer_ = p.position;
  return p;
}

platform::PointerState AutoplayBot::Decide(const platform::Scene& scene, double frameSeconds) {
  platform::PointerState p;
  p.position = lastPointer_;
  const Glance* known = Known();
  // What was seen while the finger was down shows a stroke half drawn.
  if (!known || known->at < releasedAt_ || known->gameOver) return p;
  const double age = time_ - known->at;
  const double sinceLift = time_ - releasedAt_;

  if (known->startButton) {
    const platform::Vec2 at = *known->startButton + AimError();
    const double hop = limits_.liftSeconds + glm::length(at - lastPointer_) / limits_.hopPixelsPerSecond;
    if (time_ - clickedAt_ > kClickRepeatSeconds && sinceLift >= hop) {
      clickedAt_ = time_;
      releaseClick_ = true;
      p.pressed = p.held = true;
      p.position = at;
    }
    return p;
  }

  if (!known->supply || *known->supply <= 0) return p;
  const int supply = *known->supply;
  fullSupply_ = std::max(fullSupply_, supply);

  const bool bossShown =
      std::any_of(known->seen.begin(), known->seen.end(), [](const Seen& s) { return s.look == Look::Boss; });
  std::optional<Stroke> plan;
  if (bossShown) {
    // The countdown runs before drawing is allowed again; a finger down then would be wasted.
    if (known->counter == "FIGHT!" && fightSeenAt_ < 0.0) fightSeenAt_ = known->at;
    const bool fighting = known->fightTitle || (fightSeenAt_ >= 0.0 && time_ - fightSeenAt_ > kFightAfterCountdown);
    if (fighting) {
      const Glance* before = nullptr;
      for (const Glance& g : glances_)
        if (g.at < known->at) before = &g;
      plan = PlanFight(*known, before, supply, age);
    }
  } else {
    plan = PlanCourse(known->seen, supply, age);
  }
  if (!plan) return p;

  // The finger has to get there: up, across and down again.
  const platform::Camera* camera = platform::Camera::Main(scene);
  if (!camera) return p;
  const auto start = platform::WorldToScreen(camera->View(), plan->path.front(), scene.services().screenSize);
  if (!start) return p;
  const double hop = limits_.liftSeconds + glm::length(*start - lastPointer_) / limits_.hopPixelsPerSecond;
  if (sinceLift < hop) return p;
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
    if (speed > 0.5 && speed < 20.0) scroll_ = (1.0 - kScrollSmoothing) * scroll_ + kScrollSmoothing * speed;
  }
  trackedAt_ = nearest->centre;
  trackedTime_ = now;
}

std::optional<AutoplayBot::Stroke> AutoplayBot::PlanCourse(const std::vector<Seen>& seenThen, int supply, double age) {
  // Where things will be now: the course has come closer, our minions have marched on.
  std::vector<Seen>& seen = planned_;
  seen.assign(seenThen.begin(), seenThen.end());
  for (Seen& s : seen) {
    if (s.look == Look::Obstacle || s.look == Look::Gate || s.look == Look::KillZone || s.look == Look::Hazard)
      s.centre.z -= float(scroll_ * age);
    else if (s.look == Look::Minion)
      s.centre.z += float(kMinionSpeed * age);
  }
  ByKind(seen, field_);
  const Field& f = field_;
  // The first obstacle ahead that the minions already on their way will not break.
  const Seen* target = nullptr;
  double deficit = 0.0;
  for (const Seen* o : f.obstacles) {
    if (FarEdgeZ(*o) < f.player.z - 0.5f || o->number <= 0) continue;
    deficit = o->number - InFlight(f, *o);
    if (deficit > 0.0) {
      target = o;
      break;
    }
  }
  if (!target) return std::nullopt;

  // The lane that brings the most minions to it per minion drawn, with a little room either side.
  // Only what begins before the target can end or multiply a minion on its way there, and only
  // what reaches past the ground's near edge, where every lane starts (a gate met before it is
  // behind the minion).
  ahead_.blockerEdges.clear();
  ahead_.gateEdges.clear();
  for (const Field::Edges& b : f.blockerEdges)
    if (b.nearZ < NearEdgeZ(*target) && b.farZ > kSurfaceNearZ) ahead_.blockerEdges.push_back(b);
  for (const Field::Edges& g : f.gateEdges)
    if (g.nearZ < NearEdgeZ(*target) && g.nearZ >= kSurfaceNearZ) ahead_.gateEdges.push_back(g);
  float bestX = target->centre.x;
  double bestYield = 0.0;
  for (float x = kSurfaceMinX; x <= kSurfaceMaxX + 1e-3f; x += kLaneStep) {
    // A lane whose first side misses the target yields nothing and changes nothing.
    if (!InLane(*target, x - kLaneWobble, kMinionRadius)) continue;
    // A lane yields the least of its three, so one side at or below what a lane must beat to be
    // taken settles it: the rest is not weighed.
    const double least = std::max(kWorthwhileYield, bestYield - 0.05);
    double y = Yield(ahead_, *target, x - kLaneWobble, kSurfaceNearZ, 0);
    if (y > least) y = std::min(y, Yield(ahead_, *target, x, kSurfaceNearZ, 0));
    if (y > least) y = std::min(y, Yield(ahead_, *target, x + kLaneWobble, kSurfaceNearZ, 0));
    const bool better = y > bestYield + 0.05 ||
                        (y > bestYield - 0.05 && std::abs(x - target->centre.x) < std::abs(bestX - target->centre.x));
    if (better && y > kWorthwhileYield) bestX = x, bestYield = std::max(y, bestYield);
  }
  if (bestYield <= 0.0) return std::nullopt;

  // Room on the ground in that lane: from the near edge up to the first thing in the lane,
  // less the ground the course will cover while the stroke is drawn.
  float zA = kSurfaceNearZ;
  for (const Seen* b : f.blockers)
    if (InLane(*b, bestX, kMinionRadius + 0.1f) && NearEdgeZ(*b) < zA + 1.5f && FarEdgeZ(*b) > zA - 0.3f)
      zA = FarEdgeZ(*b) + 0.5f;
  float ahead = kSurfaceFarZ + 0.5f;
  const auto limit = [&](const Seen& s, float pad) {
    if (InLane(s, bestX, pad) && FarEdgeZ(s) > zA) ahead = std::min(ahead, NearEdgeZ(s));
  };
  for (const Seen* g : f.gates) limit(*g, kMinionRadius);
  for (const Seen* b : f.blockers) limit(*b, kMinionRadius + 0.1f);
  for (const Seen* o : f.obstacles) limit(*o, kMinionRadius);

  const int needed = std::max(1, int(std::ceil(deficit / bestYield)) + 1);
  int count = std::min(supply, needed);
  const double drawSeconds = (count - 1) * kSpawnSpacing / kStrokeWorldSpeed + kTipCatchUpFrames / 60.0 + 0.1;
  const float zB = std::min(kSurfaceFarZ, ahead - 0.5f - float(scroll_ * drawSeconds));
  const int room = zB > zA ? int((zB - zA) / kSpawnSpacing) + 1 : 0;
  if (room < 1) return std::nullopt;

  // Wait for more supply while it still grows and there is time; the gate in the lane and the
  // target itself set how long.
  const double secondsLeft = (NearEdgeZ(*target) - f.player.z - 1.0) / std::max(1.0, scroll_);
  const bool urgent = secondsLeft < kUrgentSeconds || (room < needed && ahead < kSurfaceFarZ);
  const bool enough = supply >= needed || supply >= fullSupply_;
  if (!enough && !urgent) return std::nullopt;
  count = std::min(count, room);

  Stroke s;
  const float length = (count - 1) * kSpawnSpacing + 0.2f;
  s.path = {Vec3(bestX, 0.0f, zA), Vec3(bestX, 0.0f, std::min(zB, zA + length))};
  return s;
}

std::optional<AutoplayBot::Stroke> AutoplayBot::PlanFight(const Glance& now, const Glance* before, int supply, double age) {
  ByKind(now.seen, field_);
  const Field& f = field_;
  if (!f.boss) return std::nullopt;

  // How each enemy moves, from where it stood at the look before.
  struct Threat {
    Vec3 at;
    Vec3 velocity;
  };
  std::vector<Threat> threats;
  for (const Seen* e : f.enemies) {
    Vec3 velocity(0.0f);
    float best = kSameEnemyReach;
    if (before)
      for (const Seen& then : before->seen) {
        if (then.look != Look::Enemy) continue;
        const float d = platform::Distance(then.centre, e->centre);
        if (d < best) best = d, velocity = (e->centre - then.centre) / float(std::max(1e-3, now.at - before->at));
      }
    // Where it is by now.
    const Vec3 at = e->centre + velocity * float(age);
    // Close to us already: a stroke there would come too late and start on our own character.
    if (at.z < f.player.z + kTooClose) continue;
    // Only those walking at us matter; one standing or passing by costs nothing yet.
    const Vec3 toPlayer = f.player - at;
    const float speed = glm::length(velocity);
    if (speed < kStandingSpeed || glm::dot(toPlayer, velocity) <= 0.0f) continue;
    const Vec3 heading = velocity / speed;
    const float miss = glm::length(toPlayer - heading * glm::dot(toPlayer, heading));
    if (miss > kWalksBy) continue;
    // One of ours is already standing in its way.
    const bool covered = std::any_of(f.mine.begin(), f.mine.end(), [&](const Seen* m) {
      const Vec3 d = m->centre - at;
      const float along = glm::dot(d, heading);
      return along > 0.0f && along < kBlockReach && glm::length(d - heading * along) < 2.0f * kMinionRadius;
    });
    if (!covered) threats.push_back({at, velocity});
  }

  Stroke s;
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
    s.path.push_back(aim(threats[0], 0.0));
    for (int n = 1; n < supply; ++n) {
      size_t next = threats.size();
      float best = kChainReach;
      for (size_t i = 0; i < threats.size(); ++i) {
        if (used[i]) continue;
        const float d = platform::Distance(threats[i].at, threats[current].at);
        if (d < best) best = d, next = i;
      }
      if (next == threats.size()) break;
      used[next] = true;
      travelled += best;
      s.path.push_back(aim(threats[next], travelled / kStrokeWorldSpeed + kTipLag));
      current = next;
    }
    if (s.path.size() == 1) s.path.push_back(s.path.front());
    return s;
  }

  // Attack from our own half of the field, a few at a time: a column up the lane with the
  // fewest enemies in the way (each one met costs a hit on the boss), bending toward the middle
  // once it reaches the half-way line.
  if (supply < std::min(fullSupply_, kAttackMinSupply)) return std::nullopt;
  const float z = f.player.z + kAttackStartZ;
  const float top = f.player.z + kOwnHalf;
  float bestX = f.boss->centre.x;
  int fewest = 1 << 30;
  for (float x = kSurfaceMinX; x <= kSurfaceMaxX + 0.01f; x += kAttackLaneStep) {
    int inWay = 0;
    for (const Seen* e : f.enemies)
      if (std::abs(e->centre.x - x) < kInTheWay && e->centre.z > z) ++inWay;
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
  holdFrames_ = PathLength(stroke_->path) < 0.1 ? 1 : kTipCatchUpFrames;
  pressedOnce_ = false;
  aimError_ = AimError();
  ++strokes_;
}

bool AutoplayBot::Continue(const platform::Scene& scene, double frameSeconds, platform::PointerState& p) {
  // Looked up only when the finger moves: most frames of a stroke hold it still.
  const platform::Camera* camera = nullptr;
  bool cameraLooked = false;
  const auto screen = [&](const Vec3& world) -> std::optional<platform::Vec2> {
    if (!cameraLooked) camera = platform::Camera::Main(scene), cameraLooked = true;
    if (!camera) return std::nullopt;
    const auto at = platform::WorldToScreen(camera->View(), world, scene.services().screenSize);
    if (!at) return std::nullopt;
    return *at + aimError_;
  };
  const std::vector<Vec3>& path = stroke_->path;
  if (!pressedOnce_) {
    pressedOnce_ = true;
    p.pressed = p.held = true;
    p.position = screen(path.front()).value_or(p.position);
    return true;
  }
  const double length = PathLength(path);
  if (along_ < length) {
    // No faster than a finger drags: a step that would jump too far on screen is cut short.
    double step = kStrokeWorldSpeed * frameSeconds;
    const double most = limits_.dragPixelsPerSecond * frameSeconds;
    for (int tries = 0; tries < 3; ++tries) {
      const auto to = screen(AlongPath(path, std::min(length, along_ + step)));
      if (!to) break;
      const double moved = glm::length(*to - p.position);
      if (moved <= most) break;
      step *= 0.98 * most / moved;
    }
    along_ = std::min(length, along_ + step);
    p.held = true;
    p.position = screen(AlongPath(path, along_)).value_or(p.position);
    return true;
  }
  if (holdFrames_-- > 0) {
    p.held = true;
    return true;
  }
  p.released = true;
  p.held = false;
  stroke_.reset();
  releasedAt_ = time_;
  return false;
}

}  // namespace inkmarch
