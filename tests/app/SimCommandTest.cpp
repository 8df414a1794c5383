// Runs the real `inkmarch sim` binary, as designers and replays do, one process per run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "store/TempDir.h"

namespace {

using nlohmann::json;

// The exit code stays -1 unless the process exits normally, so a crash cannot pass for success.
struct SimRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads the bytes as they are, so two files can be compared exactly.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Expects one JSON value on each line and throws on a line that is not JSON. A file that cannot be
// opened gives an empty list, which then fails the caller's checks on its events.
std::vector<json> ReadTrace(const std::filesystem::path& file) {
  std::vector<json> events;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
  return events;
}

// Keeps the order of the trace. Each event must have an "ev" key, because indexing a const JSON
// object needs the key to exist.
std::vector<json> Named(const std::vector<json>& events, const std::string& name) {
  std::vector<json> out;
  for (const json& e : events)
    if (e["ev"] == name) out.push_back(e);
  return out;
}

// Each test has its own directory, and the runs within one test share it. Two ClickRun calls
// therefore use the same save.db and behave like two launches of the game by one player.
class SimCommand : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  const std::string fixture = INKMARCH_TEST_DATA_DIR "/runflow";

  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  // Returns the path of the written file, ready for the command line.
  std::string Script(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }

  SimRun Sim(const std::string& args) const { return Run("sim " + args); }

  // Standard output and error go to separate files, so a test can ask for an empty one. The next
  // run overwrites both, which is why their text is copied into the result.
  SimRun Run(const std::string& args) const {
    const std::string cmd = std::string("'") + INKMARCH_BINARY + "' " + args + " >'" + Path("out.txt") + "' 2>'" +
                            Path("err.txt") + "'";
    SimRun r;
    const int status = std::system(cmd.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(Path("out.txt"));
    r.err = Slurp(Path("err.txt"));
    return r;
  }

  /// A fixture run that clicks one button 0.2 s in, with its trace.
  std::vector<json> ClickRun(const std::string& button, const std::string& extra = "") const {
    // The button name is pasted into the JSON as it is, so it must not contain quotes or
    // backslashes.
    const std::string input =
        Script("click.json", R"({"actions": [{"t": 0.2, "click": ")" + button + R"("}]})");
    // Half a second leaves 0.3 s after the click for a reload or a start to reach the trace.
    const SimRun r = Sim("--data '" + fixture + "' --save '" + Path("save.db") + "' --seconds 0.5 --input '" + input +
                      "' --trace '" + Path("trace.jsonl") + "' " + extra);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadTrace(Path("trace.jsonl"));
  }
};

// Lists the template index of each level built, in order, so a reload within one process shows up
// as a second entry.
std::vector<int> BuiltTemplates(const std::vector<json>& trace) {
  std::vector<int> out;
  for (const json& e : Named(trace, "level_built")) out.push_back(e["template"].get<int>());
  return out;
}

// Takes the first game_started report. The level in it is a string, and the fallback text makes a
// failed comparison explain itself.
std::string StartedLevel(const std::vector<json>& trace) {
  for (const json& e : Named(trace, "analytics"))
    if (e["report"] == "game_started") return e["level"].get<std::string>();
  return "(no game_started report)";
}

// The reports a played run queued in its save file, seen, exported and cleared by the command.
TEST_F(SimCommand, AnalyticsShowsExportsAndClearsWhatRunsQueued) {
  // Both runs write to the same save file, so two reports wait in its queue.
  ClickRun("StartButton");
  ClickRun("StartButton");
  const std::string save = "--save '" + Path("save.db") + "'";
  SimRun r = Run("analytics --json " + save);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = json::parse(r.out);
  ASSERT_EQ(doc["queued"].size(), 2u) << r.out;
  EXPECT_EQ(doc["queued"][0]["report"], "game_started");
  EXPECT_EQ(doc["queued"][0]["payload"], json({{"level", "0"}}));
  EXPECT_EQ(doc["dropped"], 0);

  // The clearing run must still print what it removes, and only the run after it sees an empty
  // queue.
  r = Run("analytics --clear " + save);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("2 of at most"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("game_started"), std::string::npos) << "shown before it goes";
  r = Run("analytics --json " + save);
  EXPECT_TRUE(json::parse(r.out)["queued"].empty()) << r.out;

  // Looking at a save file that does not exist makes none.
  r = Run("analytics --save '" + Path("none.db") + "'");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Path("none.db")));
}

}  // namespace

// The first process builds level 0, then level 1 after the reload. The second is given no level,
// so starting at 1 shows that the index came from the save file.
TEST_F(SimCommand, NextLevelStoresTheNextIndexAndTheNextProcessStartsThere) {
  const auto first = ClickRun("NextLevelButton");
  EXPECT_EQ(BuiltTemplates(first), (std::vector<int>{0, 1})) << "first launch, then the reload after NextLevel";
  EXPECT_EQ(Named(first, "scene_reload").size(), 1u);

  const auto second = ClickRun("StartButton");
  EXPECT_EQ(BuiltTemplates(second), (std::vector<int>{1}));
  EXPECT_EQ(StartedLevel(second), "1");
}

// The level option is given only to the first run, so the second one reads index 1 from the save
// that the restart left behind.
TEST_F(SimCommand, RestartKeepsTheLevelIndex) {
  const auto restarted = ClickRun("RestartButton", "--level 1");
  EXPECT_EQ(BuiltTemplates(restarted), (std::vector<int>{1, 1}));
  const auto next = ClickRun("StartButton");
  EXPECT_EQ(StartedLevel(next), "1");
}

// The fixture has two levels, so index 7 has no level of its own. The template is picked at
// random, while the report keeps the 7.
TEST_F(SimCommand, AnIndexPastTheLevelsPlaysARandomOneAndReportsTheIndex) {
  std::set<int> built;
  for (int seed = 1; seed <= 8; ++seed) {
    // Each seed starts from a fresh save, so nothing carries over from the run before.
    std::filesystem::remove(Path("save.db"));
    const auto trace = ClickRun("StartButton", "--level 7 --seed " + std::to_string(seed));
    ASSERT_EQ(BuiltTemplates(trace).size(), 1u);
    built.insert(BuiltTemplates(trace)[0]);
    EXPECT_EQ(StartedLevel(trace), "7");
  }
  // Across the eight seeds both templates must turn up, and nothing outside them.
  EXPECT_EQ(built, (std::set<int>{0, 1}));
}

// Each run gets its own save file, since a shared one would let the second start from what the
// first stored. The files are compared as well as the hashes, so the events themselves must match
// byte for byte.
TEST_F(SimCommand, TheSameSeedAndInputGiveTheSameTrace) {
  const std::string input = Script("drag.json", R"({"actions": [
    {"t": 0.2, "click": "StartButton"},
    {"t": 0.5, "drag": {"world": [[-2, 0, 2], [2, 0, 6]], "seconds": 0.5}}]})");
  // Ends with the save option on purpose: each run appends its own path.
  const std::string args = "--data '" + fixture + "' --seed 3 --seconds 2 --input '" + input + "' --save ";
  const SimRun a = Sim(args + "'" + Path("a.db") + "' --trace '" + Path("a.jsonl") + "'");
  const SimRun b = Sim(args + "'" + Path("b.db") + "' --trace '" + Path("b.jsonl") + "'");
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const std::regex hash("trace ([0-9a-f]{16})");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_search(a.out, ma, hash)) << a.out;
  ASSERT_TRUE(std::regex_search(b.out, mb, hash)) << b.out;
  EXPECT_EQ(ma[1], mb[1]);
  EXPECT_EQ(Slurp(Path("a.jsonl")), Slurp(Path("b.jsonl")));
}

TEST_F(SimCommand, TheGameRunsOnItsOwnDataAndSumsUpInOneLine) {
  const SimRun r = Sim("--save '" + Path("save.db") + "' --seconds 5");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The whole output has to match, so an extra line fails the test. Five seconds at 60 frames a
  // second are 300 frames, while wall time, hash and event count are left open.
  const std::regex line(
      R"(sim: 300 frames, 5\.000 s simulated, outcome (none|win|loss), wall [0-9.]+ s, trace [0-9a-f]{16} \([0-9]+ events\)\n)");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

// The fault is in the second action and the first is good, yet the script is refused as a whole
// before anything is played.
TEST_F(SimCommand, AMalformedScriptIsRefusedNamingTheActionAndTheField) {
  const std::string input = Script("bad.json", R"({"actions": [{"t": 0, "click": "StartButton"},
    {"t": 1, "drag": {"world": [[0, 0, 0], [1, 0, 1]]}}]})");
  const SimRun r = Sim("--data '" + fixture + "' --save '" + Path("save.db") + "' --input '" + input + "'");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("actions[1] (drag), field \"drag.seconds\""), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << "nothing is played";
}

TEST_F(SimCommand, ABrokenSceneIsReportedWithItsFileAndPath) {
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "scene.json") << R"({"objects": [{"name": "X", "components": [{"type": "Nope"}]}]})";
  const SimRun r = Sim("--data '" + Path("data") + "' --save '" + Path("save.db") + "' --frames 3");
  // A scene that fails to load gives 1, where a refused input script gives 2. The summary line is
  // still printed, with zero frames.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("scene.json: /objects/0/components/0/type"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("sim: 0 frames"), std::string::npos) << r.out;
}

TEST_F(SimCommand, FramesAndSecondsExcludeEachOther) {
  const SimRun r = Sim("--data '" + fixture + "' --save '" + Path("save.db") + "' --frames 3 --seconds 1");
  // Only failure is required here, as the message is what tells the user about the conflict.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
}
