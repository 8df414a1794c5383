/*
 * Turns a JSON list of timed pointer actions into one pointer state per frame. Parsing checks
 * every field, names the first one that is wrong and leaves the actions sorted by time.
 * InputPlayer then starts each action in the frame that reaches its time and steps it until it
 * reports that it is done, which for a click or a drag takes several frames. Places in the world
 * and button names become screen positions only while playing, through the resolver's callbacks,
 * so they follow the scene as it is then.
 */
#include "InputScript.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "platform/data/FileAccess.h"
#include "platform/render/CameraMath.h"
#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"

namespace inkmarch {

using nlohmann::json;
using platform::Vec2;
using platform::Vec3;

namespace {

// Bounds that keep a script's work proportional to its size.
constexpr double kMaxTime = 24.0 * 3600.0;
constexpr double kMaxDragSeconds = 3600.0;
constexpr size_t kMaxPathPoints = 10000;
constexpr size_t kMaxButtonName = 200;

// These names are also the JSON keys that Read looks the action's body up by, so they must match
// the keys it tests for.
const char* KindName(InputAction::Kind kind) {
  switch (kind) {
    case InputAction::Kind::Click: return "click";
    case InputAction::Kind::Press: return "press";
    case InputAction::Kind::Move: return "move";
    case InputAction::Kind::Release: return "release";
    case InputAction::Kind::Drag: return "drag";
  }
  return "?";
}

// Takes exactly n numbers and writes them to out one after another. The limit of 1e7 keeps the
// cast to float in range; on failure out may be partly written.
bool FiniteNumbers(const json& j, size_t n, float* out) {
  if (!j.is_array() || j.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!j[i].is_number()) return false;
    const double v = j[i].get<double>();
    if (!std::isfinite(v) || std::abs(v) > 1e7) return false;
    out[i] = float(v);
  }
  return true;
}

// Reads one action and is made anew for each, since kind_ starts empty and is filled in once the
// kind is known. A message then reads like: actions[2] (drag), field "drag.seconds": missing
// (duration of the drag).
class ActionReader {
 public:
  ActionReader(size_t index, std::string& error) : index_(index), error_(error) {}

  bool Read(const json& j, InputAction& a) {
    if (!j.is_object()) return Fail("", "expected an object such as {\"t\": 1.0, \"click\": \"StartButton\"}");
    int kinds = 0;
    for (const auto& [key, value] : j.items()) {
      (void)value;
      if (key == "click") a.kind = InputAction::Kind::Click, ++kinds;
      else if (key == "press") a.kind = InputAction::Kind::Press, ++kinds;
      else if (key == "move") a.kind = InputAction::Kind::Move, ++kinds;
      else if (key == "release") a.kind = InputAction::Kind::Release, ++kinds;
      else if (key == "drag") a.kind = InputAction::Kind::Drag, ++kinds;
    }
    // Counting catches both an action with no kind and one with two, such as "click" beside
    // "press".
    if (kinds != 1) return Fail("", "expected exactly one of \"click\", \"press\", \"move\", \"release\", \"drag\"");
    kind_ = KindName(a.kind);
    // A second pass, because which fields are allowed, and the message about the others, depend on
    // the kind found in the first.
    for (const auto& [key, value] : j.items()) {
      (void)value;
      if (key != "t" && key != kind_) return Fail(key, "unknown field (expected \"t\" and \"" + kind_ + "\")");
    }
    const auto t = j.find("t");
    if (t == j.end()) return Fail("t", "missing (seconds from the start)");
    if (!t->is_number() || !std::isfinite(t->get<double>()) || t->get<double>() < 0.0 || t->get<double>() > kMaxTime)
      return Fail("t", "expected a number of seconds from 0 to 86400");
    a.t = t->get<double>();

    // The key is known to exist here; looking up a missing key in a const json object is
    // undefined.
    const json& body = j[kind_];
    switch (a.kind) {
      case InputAction::Kind::Click:
        if (!body.is_string() || body.get<std::string>().empty() || body.get<std::string>().size() > kMaxButtonName)
          return Fail(kind_, "expected the name of a button");
        a.button = body.get<std::string>();
        return true;
      case InputAction::Kind::Release:
        if (!body.is_boolean() || !body.get<bool>()) return Fail(kind_, "expected true");
        return true;
      case InputAction::Kind::Press:
      case InputAction::Kind::Move:
        return ReadPoint(body, a.point);
      case InputAction::Kind::Drag:
        return ReadDrag(body, a);
    }
    return true;
  }

 private:
  // {"screen": [x, y]} or {"world": [x, y, z]}
  bool ReadPoint(const json& body, ScriptPoint& p) {
    if (!body.is_object() || body.size() != 1 || !(body.contains("screen") || body.contains("world")))
      return Fail(kind_, "expected {\"screen\": [x, y]} or {\"world\": [x, y, z]}");
    p.world = body.contains("world");
    const char* field = p.world ? "world" : "screen";
    // Fills two or three floats in a row from value.x on, so the components must lie next to each
    // other in that order.
    if (!FiniteNumbers(body[field], p.world ? 3 : 2, &p.value.x))
      return Fail(kind_ + "." + field, p.world ? "expected [x, y, z] in scene units" : "expected [x, y] in screen pixels");
    return true;
  }

  bool ReadDrag(const json& body, InputAction& a) {
    if (!body.is_object()) return Fail(kind_, "expected {\"world\" or \"screen\": [points...], \"seconds\": s}");
    const bool world = body.contains("world");
    // Equal answers mean both fields are there or neither is; both cases are refused.
    if (world == body.contains("screen")) return Fail(kind_, "expected one of \"world\" or \"screen\"");
    const std::string field = world ? "world" : "screen";
    for (const auto& [key, value] : body.items()) {
      (void)value;
      if (key != field && key != "seconds") return Fail(kind_ + "." + key, "unknown field (expected \"" + field + "\" and \"seconds\")");
    }
    const json& points = body[field];
    if (!points.is_array() || points.size() < 2 || points.size() > kMaxPathPoints)
      return Fail(kind_ + "." + field, "expected an array of 2 to 10000 points");
    for (size_t i = 0; i < points.size(); ++i) {
      ScriptPoint p;
      p.world = world;
      if (!FiniteNumbers(points[i], world ? 3 : 2, &p.value.x))
        return Fail(kind_ + "." + field + "[" + std::to_string(i) + "]",
                    world ? "expected [x, y, z] in scene units" : "expected [x, y] in screen pixels");
      // Each point carries the world flag itself, because Resolve is given single points and not
      // the drag.
      a.path.push_back(p);
    }
    const auto seconds = body.find("seconds");
    if (seconds == body.end()) return Fail(kind_ + ".seconds", "missing (duration of the drag)");
    if (!seconds->is_number() || !std::isfinite(seconds->get<double>()) || seconds->get<double>() <= 0.0 ||
        seconds->get<double>() > kMaxDragSeconds)
      return Fail(kind_ + ".seconds", "expected a positive number of seconds up to 3600");
    a.seconds = seconds->get<double>();
    return true;
  }

  bool Fail(const std::string& field, const std::string& message) {
    // Overwrites whatever error held before. It returns false so that callers can report and leave
    // in one statement.
    error_ = "actions[" + std::to_string(index_) + "]";
    if (!kind_.empty()) error_ += " (" + kind_ + ")";
    if (!field.empty()) error_ += ", field \"" + field + "\"";
    error_ += ": " + message;
    return false;
  }

  size_t index_;
  std::string& error_;
  std::string kind_;
};

}  // namespace

// On failure out has no actions, even when earlier ones were read well, so half a script is never
// played.
bool ParseInputScript(const json& doc, InputScript& out, std::string& error) {
  out.actions.clear();
  if (!doc.is_object() || !doc.contains("actions") || !doc["actions"].is_array()) {
    error = "expected {\"actions\": [...]}";
    return false;
  }
  for (const auto& [key, value] : doc.items()) {
    (void)value;
    if (key != "actions") {
      error = "field \"" + key + "\": unknown (expected \"actions\")";
      return false;
    }
  }
  const json& actions = doc["actions"];
  out.actions.reserve(actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    InputAction a;
    if (!ActionReader(i, error).Read(actions[i], a)) {
      out.actions.clear();
      return false;
    }
    out.actions.push_back(std::move(a));
  }
  // Next walks the list once from front to back and needs it in time order. The stable sort keeps
  // actions of equal time as written: a press and a release both at t = 1 stay in that order.
  std::stable_sort(out.actions.begin(), out.actions.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
  return true;
}

bool LoadInputScript(const std::filesystem::path& file, InputScript& out, std::string& error) {
  json doc;
  if (!platform::ReadJsonFile(file, platform::FileKind::Script, doc, error)) return false;
  if (!ParseInputScript(doc, out, error)) {
    // Only parse errors get the file name put in front here; the reader's own message is passed on
    // as it came.
    error = file.string() + ": " + error;
    return false;
  }
  return true;
}

// Both callbacks hold the scene by reference, so the resolver must not outlive it. Camera and
// button are looked up at each call and never cached, so a scene reloaded between frames is
// handled.
PointResolver SceneResolver(platform::Scene& scene) {
  PointResolver r;
  r.worldToScreen = [&scene](const Vec3& world) -> std::optional<Vec2> {
    const platform::Camera* camera = platform::Camera::Main(scene);
    if (!camera) return std::nullopt;
    return platform::WorldToScreen(camera->View(), world, scene.services().screenSize);
  };
  r.buttonCentre = [&scene](const std::string& name) -> std::optional<Vec2> {
    // Layouts are arranged first so that the rectangle read below is the button's current place.
    platform::UiSystem::ArrangeLayouts(scene);
    const platform::GameObject* go = scene.Find(name);
    const platform::UiRect* rect = go ? go->GetComponent<platform::UiRect>() : nullptr;
    if (!rect) return std::nullopt;
    return rect->Rect().Center();
  };
  return r;
}

// --- playing -----------------------------------------------------------------------------------

InputPlayer::InputPlayer(InputScript script, double frameSeconds)
    : script_(std::move(script)), frameSeconds_(frameSeconds > 0.0 ? frameSeconds : 1.0 / 60.0) {}

// Screen points pass straight through. A world point gives nothing when there is no callback or
// the callback finds no place for it, and the caller decides what happens then.
std::optional<Vec2> InputPlayer::Resolve(const ScriptPoint& point, const PointResolver& resolve) const {
  if (!point.world) return Vec2(point.value.x, point.value.y);
  return resolve.worldToScreen ? resolve.worldToScreen(point.value) : std::nullopt;
}

void InputPlayer::Warn(const InputAction& action, const std::string& what) {
  warnings_.push_back("input at t=" + std::to_string(action.t) + " (" + KindName(action.kind) + "): " + what);
  spdlog::warn("{}", warnings_.back());
}

namespace {
// The point at fraction f (0..1) of a polyline's length.
ScriptPoint AlongPath(const std::vector<ScriptPoint>& path, double f) {
  // For (0,0), (3,0), (3,4) and f = 0.5 the total is 7 and 3.5 remains. The first segment uses up
  // 3, and the 0.5 left is 0.125 of the second, which gives (3, 0.5).
  double total = 0.0;
  for (size_t i = 1; i < path.size(); ++i) total += glm::length(path[i].value - path[i - 1].value);
  double remaining = std::clamp(f, 0.0, 1.0) * total;
  for (size_t i = 1; i < path.size(); ++i) {
    const double segment = glm::length(path[i].value - path[i - 1].value);
    // Segments without length are passed over, as they would divide by zero.
    if (remaining <= segment && segment > 0.0) {
      ScriptPoint p = path[i];
      p.value = path[i - 1].value + (path[i].value - path[i - 1].value) * float(remaining / segment);
      return p;
    }
    remaining -= segment;
  }
  // Reached when all points coincide, or when rounding leaves a trace of length past the last
  // segment.
  return path.back();
}
}  // namespace

// Plays one frame of an action into p and returns true once the action is finished, which makes
// Next drop it. The step is 0 in the frame the action starts.
bool InputPlayer::Step(Running& r, platform::PointerState& p, const PointResolver& resolve) {
  const InputAction& a = *r.action;
  const uint64_t step = frame_ - r.startFrame;
  const auto pressAt = [&](std::optional<Vec2> at) {
    p.pressed = true;
    p.held = true;
    if (at) p.position = *at;
  };
  const auto release = [&] {
    p.released = true;
    p.held = false;
  };
  const auto moveTo = [&](const ScriptPoint& point) {
    // failed limits this to one warning per action; otherwise a long drag out of view would warn
    // every frame.
    if (const auto at = Resolve(point, resolve)) p.position = *at;
    else if (!r.failed) Warn(a, "the world point is not in view; the pointer stays where it was"), r.failed = true;
  };

  switch (a.kind) {
    case InputAction::Kind::Press: {
      const auto at = Resolve(a.point, resolve);
      if (!at) Warn(a, "the world point is not in view; pressed where the pointer was");
      pressAt(at);
      return true;
    }
    case InputAction::Kind::Move:
      moveTo(a.point);
      return true;
    case InputAction::Kind::Release:
      release();
      return true;
    case InputAction::Kind::Click:
      // A click takes two frames, press then release, and the release stays where the press was.
      // With no button found it ends at once, before anything is pressed, so no stray release
      // follows.
      if (step == 0) {
        const auto centre = resolve.buttonCentre ? resolve.buttonCentre(a.button) : std::nullopt;
        if (!centre) {
          Warn(a, "no active button named \"" + a.button + "\"; skipped");
          return true;
        }
        pressAt(centre);
        return false;
      }
      release();
      return true;
    case InputAction::Kind::Drag: {
      // Half a second at 60 frames a second gives 30 moves: the press at step 0, moves at steps 1
      // to 30, the release at step 31. At least one move is made, so even the shortest drag
      // reaches its last point before the finger lifts.
      const uint64_t moves = std::max<uint64_t>(1, uint64_t(std::llround(a.seconds / frameSeconds_)));
      if (step == 0) {
        const auto at = Resolve(a.path.front(), resolve);
        // The press still happens, so that the moves and the release after it belong to a held
        // pointer.
        if (!at) Warn(a, "the first point is not in view; pressed where the pointer was"), r.failed = true;
        pressAt(at);
      } else if (step <= moves) {
        moveTo(AlongPath(a.path, double(step) / double(moves)));
      } else {
        release();
        return true;
      }
      return false;
    }
  }
  return true;
}

platform::PointerState InputPlayer::Next(const PointResolver& resolve) {
  // Counted up first, so the first frame is number 1 and an action at t = 0 plays in it.
  ++frame_;
  platform::PointerState p;
  // Held and position carry over from the last frame, while pressed and released are set only by
  // an action stepped in this one.
  p.held = held_;
  p.position = position_;
  // Frame k ends at k frame times; an action plays in the first frame ending at or after its time.
  const double frameEnd = double(frame_) * frameSeconds_;
  // The small allowance lets an action timed right on a frame's end play in that frame when the
  // product rounds just below it.
  while (next_ < script_.actions.size() && script_.actions[next_].t <= frameEnd + 1e-9) {
    // Points into script_, whose actions must therefore stay in place while any of them is
    // running.
    running_.push_back({&script_.actions[next_], frame_});
    ++next_;
  }
  // Running actions all write to the same state, so a later one overrides the position of an
  // earlier one. A press and a release that fall in one frame leave pressed and released both set
  // and held false.
  std::erase_if(running_, [&](Running& r) { return Step(r, p, resolve); });
  held_ = p.held;
  position_ = p.position;
  return p;
}

}  // namespace inkmarch
