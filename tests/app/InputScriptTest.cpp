/*
 * Checks how JSON input scripts become a time-ordered list of actions, and how that list turns
 * into one pointer state per frame. Text goes through ParseInputScript, or LoadInputScript for
 * files, and the playback tests hand the parsed script to an InputPlayer. They then call Next once
 * a frame and look at the states by frame index. Screen positions come from a small resolver built
 * here, so no scene or camera is needed and the expected pixels can be worked out by hand.
 */
#include "InputScript.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/TempDir.h"

using namespace inkmarch;
using platform::PointerState;
using platform::Vec2;
using platform::Vec3;

namespace {

// Script times turn into frame indices through this step: an action at t fires in the frame that
// ends at t, so 0.05 s is index 2 and 0.1 s is index 5, while 0.0 s falls in index 0.
constexpr double kFrame = 1.0 / 60.0;

// Takes text that is valid JSON but not a valid script, since json::parse throws on broken syntax
// before the script parser is reached. A refused script must also leave no actions behind, even
// when the ones before the fault were good.
std::string ErrorOf(const char* text) {
  InputScript script;
  std::string error;
  EXPECT_FALSE(ParseInputScript(nlohmann::json::parse(text), script, error)) << text;
  EXPECT_TRUE(script.actions.empty());
  return error;
}

// A failed parse is recorded without stopping the test, so the caller goes on with whatever the
// script holds.
InputScript Parse(const char* text) {
  InputScript script;
  std::string error;
  EXPECT_TRUE(ParseInputScript(nlohmann::json::parse(text), script, error)) << error;
  return script;
}

// The height of a world point is dropped and z becomes the screen's y, so world (1, 0, 3) lands at
// pixel (10, 30).
PointResolver TestResolver() {
  PointResolver r;
  // A world point lands at ten pixels a unit, unless it is behind the camera (z < 0).
  r.worldToScreen = [](const Vec3& p) -> std::optional<Vec2> {
    if (p.z < 0.0f) return std::nullopt;
    return Vec2(p.x * 10.0f, p.z * 10.0f);
  };
  // Any other name resolves to nothing, which is how the tests get a click on a button that is not
  // shown.
  r.buttonCentre = [](const std::string& name) -> std::optional<Vec2> {
    if (name == "StartButton") return Vec2(540, 1180);
    return std::nullopt;
  };
  return r;
}

// Element i is the state of frame i. The player lives only inside this call, so a test that needs
// its warnings or done() has to drive its own.
std::vector<PointerState> Play(const InputScript& script, int frames) {
  InputPlayer player(script, kFrame);
  const PointResolver resolve = TestResolver();
  std::vector<PointerState> out;
  for (int i = 0; i < frames; ++i) out.push_back(player.Next(resolve));
  return out;
}

}  // namespace

TEST(InputScript, MalformedScriptsNameTheActionAndTheField) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Each message is a piece of the full error. Rows that stop after the field name leave the rest
  // of the wording free, while the others pin the reason too.
  const Case cases[] = {
      {R"([])", "expected {\"actions\": [...]}"},
      {R"({"actions": [], "speed": 2})", "field \"speed\": unknown"},
      {R"({"actions": [5]})", "actions[0]: expected an object"},
      {R"({"actions": [{"t": 1}]})", "actions[0]: expected exactly one of"},
      {R"({"actions": [{"t": 1, "click": "A", "release": true}]})", "actions[0]: expected exactly one of"},
      {R"({"actions": [{"click": "StartButton"}]})", "actions[0] (click), field \"t\": missing"},
      {R"({"actions": [{"t": -1, "click": "StartButton"}]})", "actions[0] (click), field \"t\": expected a number"},
      {R"({"actions": [{"t": "soon", "click": "StartButton"}]})", "actions[0] (click), field \"t\""},
      {R"({"actions": [{"t": 0, "click": ""}]})", "actions[0] (click), field \"click\": expected the name of a button"},
      {R"({"actions": [{"t": 0, "click": "A", "button": 2}]})", "actions[0] (click), field \"button\": unknown field"},
      {R"({"actions": [{"t": 0, "release": false}]})", "actions[0] (release), field \"release\": expected true"},
      {R"({"actions": [{"t": 0, "press": {"world": [1, 2]}}]})", "actions[0] (press), field \"press.world\""},
      {R"({"actions": [{"t": 0, "press": {"screen": [1e9, 0]}}]})", "actions[0] (press), field \"press.screen\""},
      {R"({"actions": [{"t": 0, "move": {"screen": [1, 2], "world": [1, 2, 3]}}]})", "actions[0] (move), field \"move\""},
      {R"({"actions": [{"t": 0, "move": [1, 2]}]})", "actions[0] (move), field \"move\""},
      {R"({"actions": [{"t": 0, "click": "A"}, {"t": 1, "drag": {"world": [[0, 0, 0], [1, 0, 1]]}}]})",
       "actions[1] (drag), field \"drag.seconds\": missing"},
      {R"({"actions": [{"t": 1, "drag": {"world": [[0, 0, 0], [1, 0, 1]], "seconds": 0}}]})",
       "actions[0] (drag), field \"drag.seconds\": expected a positive number"},
      {R"({"actions": [{"t": 1, "drag": {"world": [[0, 0, 0]], "seconds": 1}}]})", "actions[0] (drag), field \"drag.world\""},
      {R"({"actions": [{"t": 1, "drag": {"screen": [[0, 0], [1, 2, 3]], "seconds": 1}}]})",
       "actions[0] (drag), field \"drag.screen[1]\""},
      {R"({"actions": [{"t": 1, "drag": {"screen": [[0, 0], [1, 2]], "world": [[0, 0, 0], [1, 0, 1]], "seconds": 1}}]})",
       "actions[0] (drag), field \"drag\": expected one of"},
      {R"({"actions": [{"t": 1, "drag": {"screen": [[0, 0], [1, 2]], "seconds": 1, "speed": 3}}]})",
       "actions[0] (drag), field \"drag.speed\": unknown field"},
  };
  // The streamed text is evaluated only on a failure, so the second ErrorOf call costs nothing
  // while the row passes.
  for (const Case& c : cases) EXPECT_NE(ErrorOf(c.script).find(c.message), std::string::npos) << c.script << "\n -> " << ErrorOf(c.script);
}

// The drag is written first but is the latest, so it has to move to the end. Move and release
// share t = 1.1 and must keep their order in the file, or the pointer would be let go before it
// moved.
TEST(InputScript, ReadsEveryKindInTimeOrder) {
  const InputScript s = Parse(R"({"actions": [
    {"t": 2.0, "drag": {"world": [[-2, 0, 2], [2, 0, 6]], "seconds": 1.5}},
    {"t": 0.5, "click": "StartButton"},
    {"t": 1.0, "press": {"world": [0, 0, 3]}},
    {"t": 1.1, "move": {"screen": [600, 1400]}},
    {"t": 1.1, "release": true}
  ]})");
  ASSERT_EQ(s.actions.size(), 5u);
  using K = InputAction::Kind;
  const K kinds[] = {K::Click, K::Press, K::Move, K::Release, K::Drag};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.actions[i].kind, kinds[i]) << i;
  EXPECT_EQ(s.actions[0].button, "StartButton");
  EXPECT_TRUE(s.actions[1].point.world);
  EXPECT_EQ(s.actions[1].point.value, Vec3(0, 0, 3));
  EXPECT_FALSE(s.actions[2].point.world);
  EXPECT_EQ(s.actions[4].path.size(), 2u);
  EXPECT_DOUBLE_EQ(s.actions[4].seconds, 1.5);
}

TEST(InputScript, AFileThatIsNotJsonIsNamed) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "input.json";
  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // it is loaded.
  std::ofstream(file) << "{\"actions\": [";
  InputScript s;
  std::string error;
  EXPECT_FALSE(LoadInputScript(file, s, error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_FALSE(LoadInputScript(dir.path() / "missing.json", s, error));
  EXPECT_NE(error.find("missing.json"), std::string::npos) << error;
}

TEST(InputPlayer, AClickPressesOnTheButtonCentreAndReleasesAFrameLater) {
  // 0.05 s is the end of the third frame.
  const auto frames = Play(Parse(R"({"actions": [{"t": 0.05, "click": "StartButton"}]})"), 6);
  for (int i : {0, 1}) EXPECT_FALSE(frames[i].pressed || frames[i].held || frames[i].released);
  // The press frame reports held as well as pressed, while the release frame below reports held as
  // false.
  EXPECT_TRUE(frames[2].pressed && frames[2].held && !frames[2].released);
  EXPECT_EQ(frames[2].position, Vec2(540, 1180));
  EXPECT_TRUE(frames[3].released && !frames[3].held && !frames[3].pressed);
  EXPECT_EQ(frames[3].position, Vec2(540, 1180));
  for (int i : {4, 5}) EXPECT_FALSE(frames[i].pressed || frames[i].held || frames[i].released);
}

TEST(InputPlayer, ThePointerStaysHeldBetweenAPressAndARelease) {
  const auto frames = Play(Parse(R"({"actions": [
    {"t": 0.0, "press": {"world": [1, 0, 3]}},
    {"t": 0.05, "move": {"screen": [600, 1400]}},
    {"t": 0.1, "release": true}]})"), 8);
  EXPECT_TRUE(frames[0].pressed);
  EXPECT_EQ(frames[0].position, Vec2(10, 30)) << "a world point is projected";
  // The move at 0.05 s falls inside this range and must neither press again nor let go.
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(frames[i].held && !frames[i].pressed && !frames[i].released) << i;
  // A frame without an action repeats the last position.
  EXPECT_EQ(frames[1].position, Vec2(10, 30));
  EXPECT_EQ(frames[2].position, Vec2(600, 1400));
  EXPECT_TRUE(frames[5].released && !frames[5].held) << "0.1 s ends the sixth frame";
  EXPECT_EQ(frames[5].position, Vec2(600, 1400));
  EXPECT_FALSE(frames[6].held || frames[6].released);
}

// The speed is spread over the whole path, not per segment. The path is 30 + 40 = 70 pixels, so
// frame 6 is 6 * 70/30 = 14 pixels along the first leg. Frame 15 is 35 pixels along, which is past
// the corner at 30 and 5 up the second leg.
TEST(InputPlayer, ADragMovesAtConstantSpeedOnePositionAFrameThenReleases) {
  // 70 pixels of path in 0.5 s: 30 moves of 70/30 pixels.
  const auto frames = Play(Parse(R"({"actions": [
    {"t": 0.0, "drag": {"screen": [[0, 0], [30, 0], [30, 40]], "seconds": 0.5}}]})"), 34);
  EXPECT_TRUE(frames[0].pressed);
  EXPECT_EQ(frames[0].position, Vec2(0, 0));
  // The positions are sums and fractions in floats, so they are compared within a thousandth of a
  // pixel.
  const auto near = [](Vec2 a, Vec2 b) { return glm::length(a - b) < 1e-3f; };
  EXPECT_PRED2(near, frames[6].position, Vec2(14, 0));
  EXPECT_PRED2(near, frames[15].position, Vec2(30, 5));
  EXPECT_PRED2(near, frames[30].position, Vec2(30, 40));
  for (int i = 1; i <= 30; ++i) EXPECT_TRUE(frames[i].held && !frames[i].pressed && !frames[i].released) << i;
  // The end point is reached while still held in frame 30, and the release gets a frame of its
  // own.
  EXPECT_TRUE(frames[31].released && !frames[31].held);
  EXPECT_PRED2(near, frames[31].position, Vec2(30, 40));
  EXPECT_FALSE(frames[32].held);
}

TEST(InputPlayer, WhatCannotBePlayedIsSkippedWithAWarning) {
  InputPlayer player(Parse(R"({"actions": [
    {"t": 0.0, "click": "NoSuchButton"},
    {"t": 0.05, "press": {"world": [0, 0, -5]}}]})"), kFrame);
  const PointResolver resolve = TestResolver();
  std::vector<PointerState> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(player.Next(resolve));
  // Dropping only the press would leave a release with no gesture before it, so both halves must
  // go.
  EXPECT_FALSE(frames[0].pressed || frames[1].released) << "the click is skipped whole";
  // A press that cannot be projected still happens, at the last known position. That is (0, 0)
  // here, because nothing has moved the pointer yet.
  EXPECT_TRUE(frames[2].pressed) << "pressed where the pointer was";
  EXPECT_EQ(frames[2].position, Vec2(0, 0));
  ASSERT_EQ(player.warnings().size(), 2u);
  EXPECT_NE(player.warnings()[0].find("NoSuchButton"), std::string::npos);
  // Done means the actions have run out; this script ends with no release.
  EXPECT_TRUE(player.done());
}
