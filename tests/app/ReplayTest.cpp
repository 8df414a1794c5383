// Replays: the recorded input comes back frame for frame, a recorded bot run plays again to the
// same trace, and a broken replay file is refused with what is wrong with it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "Replay.h"
#include "platform/random/Random.h"
#include "store/TempDir.h"

namespace {

using inkmarch::Replay;
using nlohmann::json;

// Sends made-up input through the recorder, JSON text, the parser and the player, and expects the
// same states back. The fixed seed makes a failure repeatable.
TEST(Replay, RecordedPointerStatesComeBackFrameForFrame) {
  // Long still stretches, presses, drags and releases, as a run has them.
  platform::Random random(11);
  std::vector<platform::PointerState> states;
  platform::PointerState p;
  for (int i = 0; i < 600; ++i) {
    // Pressed and released last one frame, while held and position carry over from the frame
    // before.
    p.pressed = p.released = false;
    const int roll = random.Range(0, 10);
    // A zero roll flips the pointer: a held one is released and a free one is pressed.
    if (roll == 0) p.held ? (p.released = true, p.held = false) : (p.pressed = p.held = true);
    // Higher rolls, and frames with the pointer up, leave the position alone, which gives the
    // recorder frames with nothing new to store.
    if (p.held && roll < 6) p.position += platform::Vec2(random.Range(-9.0f, 9.0f), random.Range(-0.3f, 0.3f));
    states.push_back(p);
  }
  inkmarch::ReplayRecorder recorder;
  for (const auto& s : states) recorder.Add(s);
  Replay replay;
  // The frame count is kept beside the changes because still frames at the end of a run add no
  // change that would show its length.
  replay.frames = recorder.frames();
  replay.changes = recorder.TakeChanges();
  EXPECT_LT(replay.changes.size(), states.size()) << "frames without a change are not stored";

  std::string error;
  Replay read;
  // Dumping to text and parsing again makes the positions pass through printed numbers, as they
  // would in a file.
  ASSERT_TRUE(inkmarch::ParseReplay(json::parse(inkmarch::ReplayToJson(replay).dump()), read, error)) << error;
  inkmarch::ReplayPlayer player(read);
  for (size_t i = 0; i < states.size(); ++i) {
    const platform::PointerState got = player.Next();
    ASSERT_EQ(got.pressed, states[i].pressed) << "frame " << i;
    ASSERT_EQ(got.held, states[i].held) << "frame " << i;
    ASSERT_EQ(got.released, states[i].released) << "frame " << i;
    // Compared exactly, with no tolerance, since a replay that drifts by a rounding error could
    // play differently.
    ASSERT_EQ(got.position, states[i].position) << "frame " << i;
  }
  EXPECT_TRUE(player.done());
}

struct BrokenReplay {
  const char* edit;  // a JSON merge patch on a good replay
  const char* message;
};

// Each edit is applied to a fresh copy of the good replay. A merge patch replaces a whole array,
// so rows with "input" bring their complete list. With "frames" cut to 4, the good replay's third
// change, at frame 5, lies past the end and is reported as input[2].
const BrokenReplay kBroken[] = {
    {R"({"format": "something-else"})", "field \"format\": expected \"inkmarch-replay\""},
    {R"({"format": 5})", "field \"format\": expected \"inkmarch-replay\""},
    {R"({"version": "1"})", "field \"version\""},
    {R"({"version": 2})", "field \"version\""},
    {R"({"seed": -4})", "field \"seed\""},
    {R"({"frameSeconds": 0})", "field \"frameSeconds\""},
    {R"({"frames": 4})", "field \"input[2]\": frame 5 is past the run's 4 frames"},
    {R"({"input": [[3, "ph", 1, 2], [3, "r", 1, 2]]})", "field \"input[1]\": frames must rise"},
    {R"({"input": [[3, "phx", 1, 2]]})", "field \"input[0]\": the flags must be"},
    {R"({"input": [[3, "h", 1e300, 2]]})", "field \"input[0]\": the position must be"},
    {R"({"input": [[3, "h", 1]]})", "field \"input[0]\": expected [frame, flags, x, y]"},
    {R"({"traceHash": "xyz"})", "field \"traceHash\""},
    {R"({"extra": 1})", "field \"extra\": unknown field"},
};

TEST(Replay, BrokenFilesAreRefusedNamingTheField) {
  // It has no traceHash and is still accepted at the end of this test, so that field may be left
  // out.
  const json good = json::parse(R"({"format": "inkmarch-replay", "version": 1, "seed": 3, "level": 0,
      "frameSeconds": 0.0166, "screen": [1080, 1920], "frames": 10,
      "input": [[0, "ph", 5, 5], [1, "h", 6, 5], [5, "r", 6, 5]]})");
  for (const BrokenReplay& b : kBroken) {
    json doc = good;
    doc.merge_patch(json::parse(b.edit));
    Replay out;
    std::string error;
    EXPECT_FALSE(inkmarch::ParseReplay(doc, out, error)) << b.edit;
    EXPECT_NE(error.find(b.message), std::string::npos) << b.edit << " gave: " << error;
  }
  Replay out;
  std::string error;
  // The unedited replay must parse, or the refusals above would prove nothing about the edits.
  EXPECT_TRUE(inkmarch::ParseReplay(good, out, error)) << error;
}

// Each test runs the real binary in its own temporary directory, and each run overwrites the same
// out.txt.
class ReplayCommand : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  /// Runs `inkmarch sim ARGS`; the exit code, and stdout + stderr.
  std::pair<int, std::string> Sim(const std::string& args) const {
    const std::string cmd = std::string("'") + INKMARCH_BINARY + "' sim " + args + " >'" + Path("out.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::stringstream text;
    text << std::ifstream(Path("out.txt")).rdbuf();
    // A process that did not exit normally gives -1, which no expected code matches.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }
  // Reduces the summary line to frames, outcome and trace hash, such as "300 win
  // 0123456789abcdef", and leaves out the rest of the line. No summary line gives an empty string.
  static std::string Summary(const std::string& out) {
    std::smatch m;
    const std::regex line("sim: (\\d+) frames, .* outcome (\\w+), .* trace ([0-9a-f]{16})");
    return std::regex_search(out, m, line) ? std::string(m[1]) + " " + std::string(m[2]) + " " + std::string(m[3]) : "";
  }
};

TEST_F(ReplayCommand, ARecordedBotRunPlaysAgainToTheSameTrace) {
  const auto recorded = Sim("--autoplay --level 0 --seed 5 --save '" + Path("a.db") + "' --record '" + Path("run.json") + "'");
  ASSERT_EQ(recorded.first, 0) << recorded.second;
  // Without this check, two runs that print no summary would compare as equal.
  ASSERT_NE(Summary(recorded.second), "") << recorded.second;
  EXPECT_NE(Summary(recorded.second).find(" win "), std::string::npos) << "the bot finishes level 1: " << recorded.second;

  // A fresh save: the replay brings its own level and seed.
  const auto replayed = Sim("--replay '" + Path("run.json") + "'");
  EXPECT_EQ(replayed.first, 0) << replayed.second;
  // Equal hashes alone could hide a different length or outcome, so all three parts are compared.
  EXPECT_EQ(Summary(replayed.second), Summary(recorded.second));
}

// The file stops in the middle of its input list. Exit code 2 and the missing summary show that it
// was refused before any frame ran.
TEST_F(ReplayCommand, ABrokenReplayFileIsRefusedWithoutPlaying) {
  std::ofstream(Path("cut.json")) << R"({"format": "inkmarch-replay", "version": 1, "seed": 1, "input": [[0, )";
  const auto r = Sim("--replay '" + Path("cut.json") + "'");
  EXPECT_EQ(r.first, 2);
  EXPECT_NE(r.second.find("sim: replay refused: " + Path("cut.json") + ": not valid JSON"), std::string::npos) << r.second;
  EXPECT_EQ(Summary(r.second), "") << "nothing was played";
}

}  // namespace
