/*
 * Loads a game's data into a scene of its own, runs no frame of it, and judges from positions,
 * colliders and component fields whether each level can be played to its end. Colliders are
 * flattened into footprints on the level's ground plane, and small 2D helpers measure distances
 * and cast rays against them. A checker built per level then looks at the finish line and boss,
 * the course, its pacing, and whether stray minions meet a kill zone. The order matters: the
 * finish position and the boss's shift are found first, and later steps read them. Findings go
 * into the report as text, so one fault does not hide the rest.
 */
#include "LevelCheck.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include "boss/BossController.h"
#include "boss/FinishLine.h"
#include "core/GameManager.h"
#include "core/Roster.h"
#include "course/Killer.h"
#include "course/Multiplier.h"
#include "course/Obstacle.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "platform/data/Loader.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/random/Random.h"
#include "platform/scene/Services.h"

namespace inkmarch {

using platform::GameObject;
using platform::Vec2;
using platform::Vec3;

namespace {

// A minion is a ball of about this radius a little above the ground; the tip of a stroke cuts
// corners of its path by up to about this much.
constexpr float kDefaultMinionRadius = 0.25f;
constexpr float kTipSlack = 0.25f;
constexpr float kMinionTop = 0.5f;
// Stray minions: the widest a lane can be (the ground, plus a gate's scatter), the step between
// probes, and how far a probe goes past the last thing of the level.
constexpr float kProbeHalfWidth = 7.0f;
// Ranges() also relies on this step to decide which failed probes are neighbours.
constexpr float kProbeStep = 0.25f;
constexpr float kProbeBeyond = 40.0f;
// The player's character stands this far short of the finish line when the fight starts.
constexpr float kCrossingGap = 1.0f;
constexpr float kPlayerRadius = 0.5f;

/// What a collider covers on the ground plane, with the heights it spans.
struct Footprint {
  // Flattening turns level z into the y of a Vec2, so centre.y and half.y run along the course;
  // heights are kept apart in yMin and yMax.
  Vec2 centre{0.0f};  // (x, z)
  // Filled for round shapes too, where it is the half size of the enclosing box; the pacing and
  // course checks read it without asking for the shape.
  Vec2 half{0.0f};  // box
  float radius = -1.0f;  // >= 0: a circle
  float yMin = 0.0f, yMax = 0.0f;
};

std::string Fixed(float v) {
  std::ostringstream s;
  s.precision(2);
  s << std::fixed << v;
  return s.str();
}

// Climbs the parents up to but not including root: for root/A/B the path of B is "A/B". If go is
// root itself, the climb does not meet root and runs to the top of the hierarchy.
std::string Path(const GameObject& go, const GameObject& root) {
  std::string path = go.name();
  for (const platform::Transform* t = go.transform().parent(); t && &t->gameObject() != &root; t = t->parent())
    path = t->gameObject().name() + "/" + path;
  return path;
}

// Visits the parent before its children, so results come out in hierarchy order and the front of a
// ComponentsIn list is the first one met from the root down.
void Walk(GameObject& go, const std::function<void(GameObject&)>& visit) {
  visit(go);
  for (platform::Transform* child : go.transform().children()) Walk(child->gameObject(), visit);
}

// Includes components on root itself, and the dynamic_cast lets a base type such as Collider
// gather all its derived kinds. The pointers are borrowed from the objects and must not outlive
// them.
template <class T>
std::vector<T*> ComponentsIn(GameObject& root) {
  std::vector<T*> out;
  Walk(root, [&](GameObject& go) {
    for (platform::Component* c : go.components())
      if (T* t = dynamic_cast<T*>(c)) out.push_back(t);
  });
  return out;
}

// Reduces a collider to its outline in the space toLevel maps to. Box, sphere and capsule are
// handled; another kind gives nothing, and callers skip it.
std::optional<Footprint> FootprintOf(const platform::Collider& c, const std::function<Vec3(Vec3)>& toLevel) {
  const platform::Transform& t = c.transform();
  // Sizes use the absolute scale so that a mirrored object keeps positive extents, while the
  // centre offset below uses the signed scale so that it is mirrored along with the object.
  const Vec3 scale = glm::abs(t.lossyScale());
  const platform::Quat r = t.rotation();
  const Vec3 centre = toLevel(t.position() + r * (c.center * t.lossyScale()));
  Vec3 half;
  Footprint f;
  if (const auto* box = dynamic_cast<const platform::BoxCollider*>(&c)) {
    half = glm::abs(box->size * scale) * 0.5f;
  } else if (const auto* sphere = dynamic_cast<const platform::SphereCollider*>(&c)) {
    const float radius = sphere->radius * std::max({scale.x, scale.y, scale.z});
    half = Vec3(radius);
    f.radius = radius;
  } else if (const auto* capsule = dynamic_cast<const platform::CapsuleCollider*>(&c)) {
    const float radius = capsule->radius * std::max(scale.x, scale.z);
    // The capsule is taken as standing along its local y. Half its height is at least the radius:
    // height 0.5 with radius 0.5 gives 0.5, a ball, not 0.25.
    half = Vec3(radius, std::max(capsule->height * scale.y * 0.5f, radius), radius);
    f.radius = radius;
  } else {
    return std::nullopt;
  }
  // The box that holds the turned shape.
  const glm::mat3 m = glm::mat3_cast(r);
  Vec3 extent;
  // glm matrices are indexed by column, so m[0] is the turned local x axis. Summing absolute parts
  // gives the enclosing extent: half sizes 2 and 0.5 in x and z, turned 45 degrees about y, become
  // 0.707 * 2 + 0.707 * 0.5 = 1.77 on both axes.
  for (int i = 0; i < 3; ++i) extent[i] = std::abs(m[0][i]) * half.x + std::abs(m[1][i]) * half.y + std::abs(m[2][i]) * half.z;
  f.centre = Vec2(centre.x, centre.z);
  f.half = Vec2(extent.x, extent.z);
  f.yMin = centre.y - extent.y;
  f.yMax = centre.y + extent.y;
  return f;
}

// Distance to the box outline, 0 for a point inside. It ignores radius, so a circle has to be
// handled by the caller.
float PointToBox(Vec2 p, const Footprint& f) {
  const Vec2 d = glm::max(glm::abs(p - f.centre) - f.half, Vec2(0.0f));
  return glm::length(d);
}

float PointToSegment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // Clamping keeps the nearest point between the two ends. A segment of zero length would divide
  // by zero, so t stays 0 and the result is the distance to a.
  const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  return glm::length(p - (a + ab * t));
}

// Where a ray from `from` along unit `dir` first enters the footprint grown by `grow`, if it does
// within maxDistance.
std::optional<float> RayHit(Vec2 from, Vec2 dir, float maxDistance, const Footprint& f, float grow) {
  // Circle case, a quadratic that leaves out the length of dir and so needs it to be 1. From (0,
  // 0) along (0, 1) to a centre at (0, 10) with radius 1 and grow 0.2: b = -10, c = 98.56, disc =
  // 1.44, so the hit is at 10 - 1.2 = 8.8.
  if (f.radius >= 0.0f) {
    const Vec2 oc = from - f.centre;
    const float r = f.radius + grow;
    const float b = glm::dot(oc, dir);
    const float c = glm::dot(oc, oc) - r * r;
    // Starting inside or on the edge counts as a hit at distance 0. Past this test the start is
    // outside, so b > 0 means the circle lies behind.
    if (c <= 0.0f) return 0.0f;
    const float disc = b * b - c;
    if (disc < 0.0f || b > 0.0f) return std::nullopt;
    const float t = -b - std::sqrt(disc);
    return t <= maxDistance ? std::optional<float>(t) : std::nullopt;
  }
  // Box case: the ray's stretch inside each axis's slab is intersected with what is left of [t0,
  // t1]. Starting t0 at 0 gives 0 for a start inside and rejects boxes behind.
  float t0 = 0.0f, t1 = maxDistance;
  for (int i = 0; i < 2; ++i) {
    const float lo = f.centre[i] - f.half[i] - grow, hi = f.centre[i] + f.half[i] + grow;
    // A ray parallel to this slab is either within it for its whole length or outside for good;
    // dividing by the near-zero component would give useless bounds.
    if (std::abs(dir[i]) < 1e-9f) {
      if (from[i] < lo || from[i] > hi) return std::nullopt;
      continue;
    }
    float a = (lo - from[i]) / dir[i], b = (hi - from[i]) / dir[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return std::nullopt;
  }
  return t0;
}

// Distance between a path segment and a footprint, 0 when they touch or overlap.
float SegmentToFootprint(Vec2 a, Vec2 b, const Footprint& f) {
  if (f.radius >= 0.0f) return std::max(0.0f, PointToSegment(f.centre, a, b) - f.radius);
  const float len = glm::length(b - a);
  // A crossing has to be found first, since a segment through the middle of a box can have both
  // ends and all corners well away from it. The length guard keeps coincident waypoints from
  // dividing by zero.
  if (len > 0.0f && RayHit(a, (b - a) / len, len, f, 0.0f)) return 0.0f;
  // With no crossing, the shortest distance between a segment and a box involves an end of the
  // segment or a corner of the box, so these six distances are enough.
  float d = std::min(PointToBox(a, f), PointToBox(b, f));
  for (int sx = -1; sx <= 1; sx += 2)
    for (int sz = -1; sz <= 1; sz += 2)
      d = std::min(d, PointToSegment(f.centre + Vec2(sx * f.half.x, sz * f.half.y), a, b));
  return d;
}

// Whether the heights overlap the band from 0 to kMinionTop, measured from the level's origin. A
// zone whose top is exactly 0 does not count.
bool AtMinionHeight(const Footprint& f) { return f.yMax > 0.0f && f.yMin < kMinionTop; }

/// The x ranges (joined) of the probe starts in xs that failed, for a short message.
std::string Ranges(const std::vector<float>& xs) {
  // Expects xs in rising order, as the probe loops produce it. Starts closer than 0.375 join: -7,
  // -6.75, -6.5 and 3 become "-7.00..-6.50, 3.00".
  std::string out;
  for (size_t i = 0; i < xs.size();) {
    size_t j = i;
    while (j + 1 < xs.size() && xs[j + 1] - xs[j] < kProbeStep * 1.5f) ++j;
    if (!out.empty()) out += ", ";
    out += i == j ? Fixed(xs[i]) : Fixed(xs[i]) + ".." + Fixed(xs[j]);
    i = j + 1;
  }
  return out;
}

/// What the scene around the levels tells about pacing: how fast the course comes and how far
/// ahead the ground takes strokes.
struct Ground {
  // Units per second; at 0 or below the pacing is not measured.
  float scrollSpeed = 0.0f;
  float halfWidth = 6.0f;
  float farEdge = 14.0f;  ///< along the course, from where the level is built
};

// Checks one level and appends to its report. Both are held by reference, so they must outlive the
// checker; Run() is the entry point and sets the members the private checks share.
class LevelChecker {
 public:
  LevelChecker(GameObject& level, LevelReport& report, Ground ground) : level_(level), report_(report), ground_(ground) {
    const platform::Transform& t = level.transform();
    const Vec3 origin = t.position();
    const platform::Quat inverse = glm::inverse(t.rotation());
    // Undoes the level's position and rotation but not its scale, so distances in level space stay
    // in world units. The values are captured by copy.
    toLevel_ = [origin, inverse](Vec3 world) { return inverse * (world - origin); };
  }

  void Run() {
    std::vector<FinishLine*> finishes = ComponentsIn<FinishLine>(level_);
    if (finishes.empty()) {
      // The later checks all need the finish position, so this is the one finding that ends the
      // run; the others are recorded and the checks go on.
      Error("no FinishLine: the course never ends and the boss never comes");
      return;
    }
    if (finishes.size() > 1) Warn("more than one FinishLine; the first one crossed starts the fight");
    FinishLine& finish = *finishes.front();
    const std::string where = Path(finish.gameObject(), level_);
    if (!finish.bossPos) Error(where + ": FinishLine.bossPos is missing");
    if (!finish.endCamera) Error(where + ": FinishLine.endCamera is missing");
    if (!finish.mesh) Error(where + ": FinishLine.mesh is missing");
    BossController* boss = finish.boss.get();
    if (!boss) {
      Error(where + ": FinishLine.boss is missing");
    } else if (!boss->gameObject().transform().IsChildOf(level_.transform()) && &boss->gameObject() != &level_) {
      // A boss from elsewhere is reported and then treated as absent, so the fight is not judged
      // on an object that does not belong to this level.
      Error(where + ": FinishLine.boss is not part of this level");
      boss = nullptr;
    }
    finishZ_ = Level(finish.transform().position()).z;
    // Must come before CheckEnclosure, which reads the bossShift_ found here.
    if (boss) CheckBoss(*boss, finish);
    CheckCourse();
    MeasurePacing(finish, boss);
    CheckEnclosure(finish, boss);
  }

 private:
  Vec3 Level(Vec3 world) const { return toLevel_(world); }
  void Error(std::string what) { report_.errors.push_back(std::move(what)); }
  void Warn(std::string what) { report_.warnings.push_back(std::move(what)); }

  void CheckBoss(BossController& boss, FinishLine& finish) {
    const std::string where = Path(boss.gameObject(), level_);
    // NaN fails every comparison, so hp <= 0 alone would let it through; isfinite catches it along
    // with infinity.
    if (!std::isfinite(boss.hp) || boss.hp <= 0.0f) Error(where + ": BossController.hp " + Fixed(boss.hp) + " is not above 0");
    if (!std::isfinite(boss.drawSpeed) || boss.drawSpeed <= 0.0f)
      Error(where + ": BossController.drawSpeed " + Fixed(boss.drawSpeed) + " is not above 0; the boss would send no waves");
    // The range excludes its upper end: [1, 2) holds the single size 1, while [3, 3) holds nothing
    // and is an error.
    if (boss.minionNumber.x < 1 || boss.minionNumber.y <= boss.minionNumber.x)
      Error(where + ": BossController.minionNumber [" + std::to_string(boss.minionNumber.x) + ", " +
            std::to_string(boss.minionNumber.y) + ") holds no wave size of 1 or more");
    const Vec2 wait = boss.timeBetweenWaves;
    // Written as negated comparisons so that NaN in either field counts as an error. An equal pair
    // such as 2 and 2 passes.
    if (!(wait.x > 0.0f) || !(wait.y >= wait.x) || !std::isfinite(wait.y))
      Error(where + ": BossController.timeBetweenWaves [" + Fixed(wait.x) + ", " + Fixed(wait.y) +
            "] must be a rising pair of seconds above 0");
    if (!boss.point) Error(where + ": BossController.point is missing");
    GameObject* character = boss.character.get();
    if (!character) Error(where + ": BossController.character is missing");

    const DrawingManager* drawer = boss.gameObject().GetComponent<DrawingManager>();
    float minionRadius = kDefaultMinionRadius;
    if (!drawer) {
      Error(where + ": no DrawingManager on the boss; it cannot draw its waves");
    } else if (!drawer->minionPrefab) {
      Error(where + ": the boss's DrawingManager.minionPrefab is missing");
    } else {
      GameObject& minion = *drawer->minionPrefab;
      if (!minion.CompareTag("Enemy"))
        Error(where + ": the boss's minion template is tagged \"" + minion.tag() + "\", not \"Enemy\": its minions would fight for the player");
      // A template without a sphere on its own object keeps the default radius.
      if (const auto* sphere = minion.GetComponent<platform::SphereCollider>())
        minionRadius = sphere->radius * std::abs(minion.transform().localScale().x);
    }

    if (boss.patterns.empty()) Error(where + ": BossController.patterns is empty; the boss has no path to draw");
    // The fight is checked where it is played: the boss stands at the finish line's BossPos.
    std::vector<Footprint> body;
    // The body and the waypoints are both measured at the place where the boss is built. Moving
    // both by the same shift would leave their distances unchanged, so bossShift_ is not needed
    // for this test.
    if (character) {
      for (platform::Collider* c : ComponentsIn<platform::Collider>(*character))
        if (!c->isTrigger)
          if (auto f = FootprintOf(*c, toLevel_)) body.push_back(*f);
      if (body.empty()) Warn(where + ": the boss's character has no solid collider; minions cannot hit it");
    }
    for (size_t i = 0; i < boss.patterns.size(); ++i) {
      GameObject* pattern = boss.patterns[i].get();
      const std::string label = where + ": BossController.patterns[" + std::to_string(i) + "]";
      if (!pattern) {
        Error(label + " is missing");
        continue;
      }
      const platform::Transform& t = pattern->transform();
      const std::string named = label + " (" + pattern->name() + ")";
      if (t.childCount() < 2) {
        Error(named + " has " + std::to_string(t.childCount()) + " waypoint" + (t.childCount() == 1 ? "" : "s") +
              "; a path needs two or more");
        continue;
      }
      // With the default radius this is 0.25 + 0.25 = 0.5: a path 0.49 from the body is an error,
      // one at 0.5 passes.
      const float clearance = minionRadius + kTipSlack;
      for (size_t k = 0; k + 1 < t.childCount(); ++k) {
        const Vec3 a = Level(t.GetChild(k).position()), b = Level(t.GetChild(k + 1).position());
        for (const Footprint& f : body) {
          const float d = SegmentToFootprint(Vec2(a.x, a.z), Vec2(b.x, b.z), f);
          if (d < clearance) {
            Error(named + ": the path from waypoint " + std::to_string(k) + " to " + std::to_string(k + 1) + " passes " +
                  Fixed(d) + " units from the boss's collider (needs " + Fixed(clearance) +
                  "); a spawn there would damage the boss");
            // Ends the segment loop as well as the collider loop, so a pattern is reported once,
            // at its first segment that comes too close.
            k = t.childCount();
            break;
          }
        }
      }
    }
    if (GameObject* bossPos = finish.bossPos.get()) {
      // Taken in level space, since it is added to level positions in CheckEnclosure. Without a
      // boss or a BossPos it stays zero.
      bossShift_ = Level(bossPos->transform().position()) - Level(boss.gameObject().transform().position());
    }
  }

  void CheckCourse() {
    bool onLine = false;
    for (Obstacle* o : ComponentsIn<Obstacle>(level_)) {
      const std::string where = Path(o->gameObject(), level_);
      if (o->minNumber <= 0) Warn(where + ": Obstacle.minNumber " + std::to_string(o->minNumber) + " breaks at the first touch");
      if (!o->text) Warn(where + ": Obstacle.text is missing; the player cannot see what it needs");
      for (platform::Collider* c : ComponentsIn<platform::Collider>(o->gameObject())) {
        const auto f = FootprintOf(*c, toLevel_);
        // The player's line is x = 0, widened by the player's radius: an obstacle centred at x = 2
        // with half width 1.6 reaches it, as 2 < 1.6 + 0.5. Here centre.y is the position along
        // the course.
        if (f && f->centre.y < finishZ_ && std::abs(f->centre.x) < f->half.x + kPlayerRadius) onLine = true;
      }
    }
    if (!onLine) Warn("no obstacle on the player's line before the finish line: a run without input is not lost on the course");
    for (Multiplier* m : ComponentsIn<Multiplier>(level_))
      if (m->number < 1) Warn(Path(m->gameObject(), level_) + ": Multiplier.number " + std::to_string(m->number) + " makes no copies");
  }

  // The course as the player meets it: every stretch of ground between the things that ask for
  // a stroke (or for keeping strokes away), from the far edge of the drawing ground at the start
  // to the finish line.
  void MeasurePacing(FinishLine& finish, BossController* boss) {
    // Seconds are distances divided by this speed. Leaving before `measured` is set lets a reader
    // of the report tell this case from a real result.
    if (!(ground_.scrollSpeed > 0.0f)) return;
    const GameObject* bossObject = boss ? &boss->gameObject() : nullptr;
    // The boss's own parts are left out, as they are not things met on the course.
    const auto partOfBoss = [&](const GameObject& go) {
      return bossObject && (&go == bossObject || go.transform().IsChildOf(bossObject->transform()));
    };
    std::vector<std::pair<float, float>> spans;
    // Adds the stretch of course an object covers, taken from the first of its colliders that lies
    // in the lanes and between start and finish. With solidToo false, solid colliders are passed
    // over.
    const auto add = [&](GameObject& root, bool solidToo) {
      if (partOfBoss(root)) return;
      for (platform::Collider* c : ComponentsIn<platform::Collider>(root)) {
        if (!solidToo && !c->isTrigger) continue;
        const auto f = FootprintOf(*c, toLevel_);
        // Compares the near edge with the lane: centre 8 and half width 1 gives 7, outside a half
        // width of 6.
        if (!f || std::abs(f->centre.x) - f->half.x >= ground_.halfWidth) continue;  // outside the lanes
        const float from = f->centre.y - f->half.y, to = f->centre.y + f->half.y;
        if (from >= finishZ_ || to <= 0.0f) continue;
        spans.emplace_back(from, to);
        return;  // one span per thing
      }
    };
    for (Obstacle* o : ComponentsIn<Obstacle>(level_)) add(o->gameObject(), true);
    for (Multiplier* m : ComponentsIn<Multiplier>(level_)) add(m->gameObject(), true);
    // A kill zone directly under a "Movable" object is skipped because the walk below adds that
    // parent, with all its colliders, as one thing.
    for (Killer* k : ComponentsIn<Killer>(level_))
      if (!k->gameObject().transform().parent() || !k->gameObject().transform().parent()->gameObject().CompareTag("Movable"))
        add(k->gameObject(), false);
    Walk(level_, [&](GameObject& go) {
      if (go.CompareTag("Movable")) add(go, true);
    });
    CoursePacing& p = report_.pacing;
    p.measured = true;
    p.things = int(spans.size());
    p.courseSeconds = finishZ_ / ground_.scrollSpeed;
    // The sweep below compares each start with the farthest end so far, which works only with the
    // spans ordered by start.
    std::sort(spans.begin(), spans.end());
    // What lies on the ground at the start is in reach at once.
    float reached = std::min(ground_.farEdge, finishZ_);
    // Records the stretch from `reached` to `to` if it is the longest yet. At speed 4, with ground
    // reached to 14 and the next thing at 22, the gap is 8 units or 2 seconds. Overlapping spans
    // give a negative length.
    const auto gap = [&](float to) {
      if (to - reached > p.longestEmptySeconds * ground_.scrollSpeed) {
        p.longestEmptySeconds = (to - reached) / ground_.scrollSpeed;
        p.emptyFrom = reached;
        p.emptyTo = to;
      }
    };
    for (const auto& [from, to] : spans) {
      gap(from);
      // The maximum keeps a short span lying inside a longer one from pulling the reached point
      // back and inventing a gap.
      reached = std::max(reached, to);
    }
    // The last stretch ends at the near side of the finish trigger, taken as centred on the finish
    // object. Without such a trigger the depth is 0 and the stretch runs to finishZ_.
    const float finishNear = finishZ_ - FinishDepth(finish) * 0.5f;
    gap(finishNear);
  }

  float FinishDepth(FinishLine& finish) const {
    for (platform::Collider* c : ComponentsIn<platform::Collider>(finish.gameObject()))
      if (c->isTrigger && &c->gameObject() == &finish.gameObject())
        if (const auto f = FootprintOf(*c, toLevel_)) return f->half.y * 2.0f;
    return 0.0f;
  }

  // A minion that misses everything must meet a kill zone: on the course (marching up it), in the
  // fight (the player's past the boss, the boss's past the player).
  void CheckEnclosure(FinishLine& finish, BossController* boss) {
    // Two sets of zones: those standing on the course serve both phases, while those attached to
    // the boss count for the fight alone.
    std::vector<Footprint> course, fight;
    float farthest = finishZ_;
    GameObject* bossObject = boss ? &boss->gameObject() : nullptr;
    for (Killer* k : ComponentsIn<Killer>(level_)) {
      bool trigger = false;
      const bool onBoss = bossObject && (k->gameObject().transform().IsChildOf(bossObject->transform()) || &k->gameObject() == bossObject);
      for (platform::Collider* c : ComponentsIn<platform::Collider>(k->gameObject())) {
        // The trigger must sit on the same object as the Killer; colliders on its children are not
        // considered.
        if (&c->gameObject() != &k->gameObject() || !c->isTrigger) continue;
        // Set before the height test, so a zone too high or too low is not reported as lacking a
        // trigger. It just stops no minion, which may show up as a gap below.
        trigger = true;
        auto f = FootprintOf(*c, toLevel_);
        if (!f || !AtMinionHeight(*f)) continue;
        if (onBoss) {
          // Only there in the fight, moved with the boss to its place.
          f->centre += Vec2(bossShift_.x, bossShift_.z);
          fight.push_back(*f);
        } else {
          course.push_back(*f);
          fight.push_back(*f);
        }
        farthest = std::max(farthest, f->centre.y + f->half.y);
      }
      if (!trigger) Error(Path(k->gameObject(), level_) + ": a kill zone without a trigger collider kills nothing");
    }
    // Makes probes long enough to pass the last zone: a far edge at 120 gives 160 units of reach.
    const float reach = farthest + kProbeBeyond;

    // True when a ray meets none of the given footprints. They are grown by 0.25 * 0.8 = 0.2, a
    // little less than the minion's radius, so a bare graze does not count as a stop.
    const auto stray = [&](const std::vector<Footprint>& zones, Vec2 from, Vec2 dir, const std::vector<Footprint>& also) {
      for (const Footprint& f : zones)
        if (RayHit(from, dir, reach, f, kDefaultMinionRadius * 0.8f)) return false;
      for (const Footprint& f : also)
        if (RayHit(from, dir, reach, f, kDefaultMinionRadius * 0.8f)) return false;
      return true;
    };

    // One probe every 0.25 from -7 to 7, 57 in all, each starting at the level's origin line and
    // heading straight up the course. The small tolerance in the loop's bound keeps the last one
    // in.
    std::vector<float> missed;
    for (float x = -kProbeHalfWidth; x <= kProbeHalfWidth + 1e-3f; x += kProbeStep)
      if (stray(course, Vec2(x, 0.0f), Vec2(0.0f, 1.0f), {})) missed.push_back(x);
    if (!missed.empty())
      Error("not enclosed: a minion marching up the course at x = " + Ranges(missed) + " meets no kill zone");

    // The fight's positions depend on bossShift_, which has no meaning without both of these;
    // their absence has been reported already.
    if (!boss || !finish.bossPos) return;
    std::vector<Footprint> bossBody;
    if (GameObject* character = boss->character.get())
      for (platform::Collider* c : ComponentsIn<platform::Collider>(*character))
        if (!c->isTrigger)
          if (auto f = FootprintOf(*c, toLevel_)) {
            f->centre += Vec2(bossShift_.x, bossShift_.z);
            bossBody.push_back(*f);
          }
    // Player minions are probed from where the player stands when the fight begins. The boss's
    // solid body is passed as a second set of targets, since hitting it also ends a march.
    const float playerZ = finishZ_ - kCrossingGap;
    missed.clear();
    for (float x = -kProbeHalfWidth; x <= kProbeHalfWidth + 1e-3f; x += kProbeStep)
      if (stray(fight, Vec2(x, playerZ), Vec2(0.0f, 1.0f), bossBody)) missed.push_back(x);
    if (!missed.empty())
      Error("not enclosed in the fight: a player minion at x = " + Ranges(missed) + " that misses the boss meets no kill zone");

    // The boss's minions march the way the boss faces, from anywhere along its paths.
    const Vec3 forward3 = boss->gameObject().transform().forward();
    Vec2 forward(forward3.x, forward3.z);
    // A boss facing straight up or down has no direction on the ground. The length test also keeps
    // normalize from dividing by zero, and RayHit needs a unit direction.
    if (glm::length(forward) < 1e-4f) return;
    forward = glm::normalize(forward);
    std::vector<std::string> open;
    for (const platform::ObjectRef& ref : boss->patterns) {
      GameObject* pattern = ref.get();
      if (!pattern || pattern->transform().childCount() < 2) continue;
      const platform::Transform& t = pattern->transform();
      bool leaks = false;
      for (size_t k = 0; k + 1 < t.childCount() && !leaks; ++k) {
        const Vec3 a = Level(t.GetChild(k).position()) + bossShift_, b = Level(t.GetChild(k + 1).position()) + bossShift_;
        // Samples both ends and points between them: a length of 2.1 gives 5 steps of 0.42. The
        // minimum of 1 avoids dividing by zero when two waypoints coincide.
        const int steps = std::max(1, int(platform::Distance(a, b) / 0.4f));
        for (int s = 0; s <= steps && !leaks; ++s) {
          const Vec3 p = a + (b - a) * (float(s) / float(steps));
          // The first leaking sample ends both loops, so a pattern is named once however many gaps
          // it has.
          leaks = stray(fight, Vec2(p.x, p.z), forward, {});
        }
      }
      if (leaks) open.push_back(pattern->name());
    }
    if (!open.empty()) {
      std::string names;
      for (const std::string& n : open) names += (names.empty() ? "" : ", ") + n;
      Error("not enclosed in the fight: enemy minions of pattern " + names +
            " that miss the player meet no kill zone (put one behind the player's side)");
    }
  }

  GameObject& level_;
  LevelReport& report_;
  std::function<Vec3(Vec3)> toLevel_;
  Ground ground_;
  // The finish line's position along the course in level space, set in Run() before the checks
  // that read it.
  float finishZ_ = 0.0f;
  Vec3 bossShift_{0.0f};
};

}  // namespace

// Warnings do not matter here. The test for an empty list is needed because all_of is true for no
// levels at all.
bool LevelCheckReport::ok() const {
  return sceneError.empty() && !levels.empty() &&
         std::all_of(levels.begin(), levels.end(), [](const LevelReport& l) { return l.errors.empty(); });
}

// Problems that leave nothing to check go into sceneError and end the call early; problems within
// a level go into that level's report.
LevelCheckReport CheckLevelData(const std::filesystem::path& dataDir) {
  RegisterGameTypes();
  LevelCheckReport report;
  platform::Services services;
  // A fixed seed keeps the random source the same from run to run. It and the services are
  // declared before the scene, so they are destroyed after it.
  platform::Random random(1);
  services.random = &random;
  platform::Scene scene(services);
  platform::DataLoader loader(scene, dataDir);
  if (platform::LoadResult layers = loader.LoadLayers(); !layers) {
    report.sceneError = layers.error;
    return report;
  }
  if (platform::LoadResult loaded = loader.LoadScene("scene.json"); !loaded) {
    report.sceneError = loaded.error;
    return report;
  } else {
    report.dataWarnings = std::move(loaded.warnings);
  }
  const GameManager* manager = scene.FindObjectOfType<GameManager>();
  if (!manager) {
    report.sceneError = "scene.json has no GameManager";
    return report;
  }
  if (manager->levels.empty()) {
    report.sceneError = "the GameManager's levels list is empty: there is no level to play";
    return report;
  }
  Ground ground;
  // Without a player the speed stays 0, and the pacing of every level is skipped.
  if (const PlayerController* player = scene.FindObjectOfType<PlayerController>()) ground.scrollSpeed = player->speed;
  const Vec3 holder = manager->LevelHolder ? manager->LevelHolder->transform().position() : Vec3(0.0f);
  for (GameObject* surface : scene.FindGameObjectsWithTag("DrawSurface"))
    if (const auto* box = surface->GetComponent<platform::BoxCollider>())
      if (const auto f = FootprintOf(*box, [holder](Vec3 world) { return world - holder; })) {
        // Takes the nearer side edge, so an off-centre surface counts by its narrower half: from
        // -6 to 5 gives 5. If several tagged boxes are found, the last one decides.
        ground.halfWidth = std::min(std::abs(f->centre.x - f->half.x), std::abs(f->centre.x + f->half.x));
        ground.farEdge = f->centre.y + f->half.y;
      }
  for (size_t i = 0; i < manager->levels.size(); ++i) {
    // The reference holds until the next emplace_back, which may move the reports; it is used
    // within this pass alone.
    LevelReport& level = report.levels.emplace_back();
    std::string why;
    GameObject* root = manager->levels[i].get(&why);
    if (!root) {
      // A missing level still gets an entry, so the reports keep the same indices as the manager's
      // list and ok() turns false.
      level.name = "(missing)";
      level.errors.push_back("GameManager.levels[" + std::to_string(i) + "] is missing" + (why.empty() ? "" : ": " + why));
      continue;
    }
    level.name = root->name();
    LevelChecker(*root, level, ground).Run();
  }
  return report;
}

}  // namespace inkmarch
