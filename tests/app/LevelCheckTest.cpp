// The level checks on small broken levels, each one fault away from a good one, and the
// validate command's verdict.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "LevelCheck.h"
#include "app/LevelData.h"
#include "store/TempDir.h"

namespace {

using inkmarch::CheckLevelData;

// A fixture level's file name without its extension, and a piece of the error it must cause.
struct BrokenLevel {
  const char* level;
  const char* message;
};

// A level with two faults to look for has two rows, and those rows stand next to each other so
// that the level is listed once.
const BrokenLevel kBroken[] = {
    {"zero_speed", "drawSpeed 0.00 is not above 0"},
    {"short_pattern", "(Stub) has 1 waypoint; a path needs two or more"},
    {"through_boss", "(Hug): the path from waypoint 0 to 1 passes 0.00 units from the boss's collider"},
    {"no_patterns", "BossController.patterns is empty"},
    {"missing_refs", "FinishLine.endCamera is missing"},
    {"missing_refs", "BossController.point is missing"},
    {"player_minions", "minion template is tagged \"Untagged\", not \"Enemy\""},
    {"open_course", "not enclosed: a minion marching up the course at x = -6.25..-2.25, 2.25..6.25 meets no kill zone"},
    {"open_fight", "enemy minions of pattern Sweep, Lane that miss the player meet no kill zone"},
    {"no_finish", "no FinishLine"},
};

// Puts each error on its own line in one string, so a message is found whichever error holds it,
// and a level without errors gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The good level goes first, at index 0, and each broken one follows once: ten rows name nine
// levels, so the report must hold ten. The single comparison with the last name is enough to drop
// repeats because equal names are neighbours.
TEST(LevelCheck, EachBrokenLevelIsCaughtAndTheGoodOneIsNot) {
  std::vector<std::string> levels = {"base"};
  for (const BrokenLevel& b : kBroken)
    if (levels.back() != b.level) levels.push_back(b.level);
  testing_support::TempDir dir;
  ASSERT_TRUE(testing_support::WriteDataWithLevels(dir.path(), levels));

  const inkmarch::LevelCheckReport report = CheckLevelData(dir.path());
  // A scene error is ruled out and the count checked before the levels are indexed below.
  ASSERT_EQ(report.sceneError, "");
  ASSERT_EQ(report.levels.size(), levels.size());
  EXPECT_EQ(Joined(report.levels[0].errors), "") << "the good level";
  EXPECT_FALSE(report.ok());
  for (const BrokenLevel& b : kBroken) {
    // The report keeps the order of the level list, so a name's place in the list is its place in
    // the report. Each row's name was added above, so the search finds it.
    const size_t i = size_t(std::find(levels.begin(), levels.end(), b.level) - levels.begin());
    const std::string errors = Joined(report.levels[i].errors);
    EXPECT_NE(errors.find(b.message), std::string::npos) << b.level << " should report: " << b.message << "\ngot:\n" << errors;
  }
}

TEST(LevelCheck, AnEmptyLevelListIsRefused) {
  testing_support::TempDir dir;
  // Writing still succeeds with no names: the scene's GameManager gets an empty array.
  ASSERT_TRUE(testing_support::WriteDataWithLevels(dir.path(), {}));
  const inkmarch::LevelCheckReport report = CheckLevelData(dir.path());
  EXPECT_NE(report.sceneError.find("levels list is empty"), std::string::npos) << report.sceneError;
  EXPECT_FALSE(report.ok());
}

TEST(LevelCheck, TheGamesOwnLevelsPass) {
  const inkmarch::LevelCheckReport report = CheckLevelData(INKMARCH_DATA_DIR);
  ASSERT_EQ(report.sceneError, "");
  EXPECT_GE(report.levels.size(), 5u);
  for (const auto& level : report.levels) EXPECT_EQ(Joined(level.errors), "") << level.name;
}

// With the course run at 4 units a second, 60 units take 15 s, and the empty stretch of 39.8 - 14
// = 25.8 units takes 6.45 s.
TEST(LevelCheck, MeasuresTheLongestEmptyStretchBetweenWhatIsOnTheCourse) {
  // A wall on the ground at the start, then nothing until a gate at 40 and the finish at 60; the
  // kill zones along the sides, past the end and behind the boss are no reason to draw.
  testing_support::TempDir dir;
  ASSERT_TRUE(testing_support::WriteDataWithLevels(dir.path(), {"gappy"}));
  const inkmarch::LevelCheckReport report = CheckLevelData(dir.path());
  ASSERT_EQ(report.sceneError, "");
  ASSERT_EQ(report.levels.size(), 1u);
  const inkmarch::CoursePacing& p = report.levels[0].pacing;
  ASSERT_TRUE(p.measured);
  EXPECT_EQ(p.things, 2);
  EXPECT_NEAR(p.courseSeconds, 60.0f / 4.0f, 1e-4f);
  // From the far edge of the drawing ground (14) to the gate's near side (39.8).
  EXPECT_NEAR(p.emptyFrom, 14.0f, 1e-3f);
  EXPECT_NEAR(p.emptyTo, 39.8f, 1e-3f);
  EXPECT_NEAR(p.longestEmptySeconds, 25.8f / 4.0f, 1e-3f);
}

// One broken level is enough for exit code 1, yet the good level must still be played and get its
// row in the table.
TEST(ValidateCommand, PlaysTheGoodLevelAndFailsOnTheBrokenOne) {
  testing_support::TempDir dir;
  ASSERT_TRUE(testing_support::WriteDataWithLevels(dir.path(), {"base", "zero_speed"}));
  const std::string out = (dir.path() / "out.txt").string();
  // Only standard output is kept, so the error line checked below has to be printed there. The
  // quotes keep paths with spaces whole.
  const std::string cmd = std::string("'") + INKMARCH_BINARY + "' validate --runs 1 --data '" + dir.path().string() +
                          "' >'" + out + "' 2>/dev/null";
  const int status = std::system(cmd.c_str());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << text.str();
  // Levels are numbered from 1 in the output, so the second name in the list is level 2.
  EXPECT_NE(text.str().find("level 2 (zero_speed): error: "), std::string::npos) << text.str();
  EXPECT_TRUE(std::regex_search(text.str(), std::regex("\\n1 +Base +ok +1/1 100%"))) << text.str();
  EXPECT_TRUE(std::regex_search(text.str(), std::regex("\\n2 +zero_speed +BROKEN"))) << text.str();
}

}  // namespace
