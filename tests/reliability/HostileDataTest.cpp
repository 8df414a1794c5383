// Level data, files and command lines no honest designer or player makes, through the paths the
// game reads and writes them by: a copy of the real data folder loaded by the host, the input
// script and replay readers, and the real `inkmarch` binary. Every one ends in a clear message
// naming what is wrong, or in a value clamped with a warning, and never in an abort, a hang, a
// runaway or a failure reported as success.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzCases.h"
#include "GameHost.h"
#include "InputScript.h"
#include "LevelCheck.h"
#include "Replay.h"
#include "drawing/PlayerController.h"
#include "store/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file as raw bytes, so text can be put back or compared byte for byte. A file that
// cannot be opened yields an empty string and no error, so a caller that needs the file to exist
// has to check for that itself.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds valid JSON arrays nested to the given depth: Nested(3) gives "[[[]]]". Since the syntax
// is correct, a refusal has to come from the depth and not from a parse error.
std::string Nested(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }

// Gives each test its own writable copy of the data folder to damage. A case edits files with Put
// or Replace, calls Load to see how a host answers, and puts the files back if another case
// follows in the same test.
class HostileData : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test edits or loads a copy that
  // was not made.
  void SetUp() override { ASSERT_TRUE(data.ok()); }

  fs::path At(const std::string& file) const { return data.root() / file; }
  void Put(const std::string& file, const std::string& text) const {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so a Load or Slurp on the next line sees the full text.
    std::ofstream(At(file), std::ios::binary | std::ios::trunc) << text;
  }
  // Replaces the first `from` in a data file; the case is void if the file has none.
  void Replace(const std::string& file, const std::string& from, const std::string& to) const {
    std::string text = Slurp(At(file));
    const size_t at = text.find(from);
    // A fatal assertion returns from Replace alone, not from the test that called it. The file
    // then stays as it was and the caller goes on, but the test is already marked as failed.
    ASSERT_NE(at, std::string::npos) << file << " has no " << from;
    Put(file, text.replace(at, from.size(), to));
  }

  // The load a host makes at start: layers.json, physics.json, then scene.json with its levels.
  platform::LoadResult Load(int* supply = nullptr) const {
    // A new host is built for each call, so nothing from an earlier refused load can carry over.
    // The save goes to the temp folder, away from a real player's save.
    inkmarch::GameHostOptions options;
    options.dataDir = data.root();
    options.savePath = tmp.path() / "save.db";
    inkmarch::GameHost host(options);
    platform::LoadResult result = host.LoadScene();
    if (supply && result) {
      // The player belongs to the host's scene, and the host is destroyed when Load returns, so
      // the number is copied out here. A scene without a player reports -1.
      const PlayerController* player = host.scene().FindObjectOfType<PlayerController>();
      *supply = player ? player->minionNumber : -1;
    }
    return result;
  }

  // GoogleTest builds a new fixture for each test, so damage done to this copy ends with the test
  // that did it.
  fuzzing::DataCopy data;
  testing_support::TempDir tmp;
};

// One edit to one data file and the refusal it must cause. The replacement is a std::string
// because some cases compute it with Nested.
struct DataCase {
  const char* file;
  const char* from;
  std::string to;
  std::vector<std::string> expected;  ///< parts of the refusal
};

TEST_F(HostileData, BadNumbersAndKeysInEveryDataFileAreRefusedNamingTheFileAndThePath) {
  // Several numbers are chosen to look harmless once cut short. 4294967305 is 2^32 + 9, which
  // would become 9, a valid layer, if stored in 32 bits; 18446744073709551615 is 2^64 - 1 and
  // would become -1. 1e39 fits a double but is past the float maximum of about 3.4e38, while 1e400
  // is past the double too. The size case puts a minus sign before the first number of the array.
  const DataCase cases[] = {
      // Past a double: the parser's own error, caught, with where it is.
      {"scene.json", "\"fieldOfView\": 60", "\"fieldOfView\": 1e400", {"scene.json", "fieldOfView", "number overflow"}},
      {"layers.json", "\"Minion\": 9", "\"Minion\": 1e400", {"layers.json", "/Minion"}},
      {"physics.json", "[\"Minion\", \"Drawable\"]", "[\"Minion\", 1e400]", {"physics.json", "/ignore/0/1"}},
      {"templates/minion.json", "\"radius\": 0.25", "\"radius\": -1e400", {"minion.json", "radius"}},
      // Past a float, or wrapping an integer.
      {"scene.json", "\"radius\": 0.5", "\"radius\": 1e39", {"scene.json", "radius", "expected a number"}},
      {"levels/level_06.json", "\"number\": 3", "\"number\": 18446744073709551615", {"level_06.json", "number", "expected an integer"}},
      {"levels/level_06.json", "\"number\": 3", "\"number\": 4294967305", {"level_06.json", "number", "expected an integer"}},
      {"scene.json", "\"layer\": \"Drawable\"", "\"layer\": 4294967305", {"scene.json", "layer", "0..31"}},
      {"layers.json", "\"Minion\": 9", "\"Minion\": 4294967305", {"layers.json", "/Minion", "0..31"}},
      {"physics.json", "[\"Minion\", \"Drawable\"]", "[\"Minion\", 18446744073709551615]", {"physics.json", "/ignore/0/1", "unknown layer"}},
      {"scene.json", "\"position\": [0, 11, -7.5]", "\"position\": [0, 11, -7.5], \"scale\": 1e39", {"scene.json", "/objects/0/scale"}},
      // Outside what the value can mean.
      {"scene.json", "\"fieldOfView\": 60", "\"fieldOfView\": 0", {"fieldOfView", "0 is out of range (expected 1 to 179)"}},
      {"scene.json", "\"fieldOfView\": 60", "\"fieldOfView\": -60", {"fieldOfView", "-60 is out of range"}},
      {"scene.json", "\"nearClip\": 0.1", "\"nearClip\": 0", {"nearClip", "out of range"}},
      {"scene.json", "\"radius\": 0.5", "\"radius\": -0.5", {"scene.json", "radius", "out of range"}},
      {"levels/level_02.json", "\"size\": [", "\"size\": [-", {"level_02.json", "size", "out of range"}},
      // Nesting past what any later walk over the document may recurse through.
      {"physics.json", "\"ignore\": [", "\"ignore\": [" + Nested(20000) + ",", {"physics.json", "nested deeper than 256 levels"}},
      {"layers.json", "\"Minion\": 9", "\"Minion\": " + Nested(300), {"layers.json", "nested deeper than 256 levels"}},
      // Our own formats know every key.
      {"physics.json", "\"ignore\"", "\"ignroe\"", {"physics.json", "/ignroe", "unknown key"}},
  };
  // This list must hold each file that a case above edits, because the restore at the end of the
  // loop covers these files and no others.
  const std::vector<std::string> files = {"scene.json", "layers.json", "physics.json", "templates/minion.json",
                                          "levels/level_02.json", "levels/level_06.json"};
  std::vector<std::string> originals;
  // Kept in the same order as files, so index i names a file and its untouched text.
  for (const std::string& f : files) originals.push_back(Slurp(At(f)));
  for (const DataCase& c : cases) {
    // The nested replacements run to tens of thousands of brackets, so the trace shows just the
    // first 80 characters.
    SCOPED_TRACE(std::string(c.file) + ": " + c.to.substr(0, 80));
    Replace(c.file, c.from, c.to);
    const platform::LoadResult result = Load();
    EXPECT_FALSE(result.ok);
    // Each part is searched for separately, so the wording between the file, the path and the
    // reason may change without breaking the test.
    for (const std::string& part : c.expected) EXPECT_NE(result.error.find(part), std::string::npos) << result.error.substr(0, 300);
    // The checks above are EXPECT, not ASSERT, so this restore runs after a failed case too and
    // the next case starts from clean data.
    for (size_t i = 0; i < files.size(); ++i) Put(files[i], originals[i]);
  }
  // And the untouched copy loads, so each refusal above was the change's.
  EXPECT_TRUE(Load().ok);
}

TEST_F(HostileData, CountsThatDriveWorkAreClampedWithAWarningTheValidatorLists) {
  struct ClampCase {
    const char* file;
    const char* from;
    const char* to;
    const char* warned;  ///< part of the warning
  };
  // Unlike the refusals, these values are well formed and the load must succeed with a smaller
  // number. A minionNumber of 1000000000, for example, becomes 1000. In the boss template just the
  // second element of the pair is too large, so the warning has to carry its index, [1].
  const ClampCase cases[] = {
      {"scene.json", "\"minionNumber\": 15", "\"minionNumber\": 1000000000", "1000000000 is past the limit of 0 to 1000; using 1000"},
      {"levels/level_06.json", "\"number\": 3", "\"number\": 100000", "100000 is past the limit of 0 to 100; using 100"},
      {"templates/fx_kill.json", "\"count\": 16", "\"count\": 50000000", "using 1000"},
      {"templates/boss.json", "\"minionNumber\": [5, 10]", "\"minionNumber\": [5, 1000000000]", "[1] 1000000000 is past the limit"},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string original = Slurp(At(c.file));
    Replace(c.file, c.from, c.to);
    int supply = 0;
    const platform::LoadResult result = Load(&supply);
    // An ASSERT may leave the loop before the file is restored. That does no harm, since the
    // edited copy goes away with this test.
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_FALSE(result.warnings.empty());
    // Looking at the first warning is enough because the unedited data gives none, as the last
    // line of this test checks. The edit is then the one source of warnings.
    EXPECT_NE(result.warnings.front().find(c.warned), std::string::npos) << result.warnings.front();
    EXPECT_NE(result.warnings.front().find(fs::path(c.file).filename().string()), std::string::npos) << result.warnings.front();
    EXPECT_LE(supply, 1000);
    // The validator reads the same folder while the oversized value is still in it, so the file
    // may be put back only after this call.
    const inkmarch::LevelCheckReport report = inkmarch::CheckLevelData(data.root());
    ASSERT_FALSE(report.dataWarnings.empty());
    EXPECT_NE(report.dataWarnings.front().find(c.warned), std::string::npos);
    Put(c.file, original);
  }
  EXPECT_TRUE(Load().warnings.empty()) << "the real data clamps nothing";
}

TEST_F(HostileData, TemplatesThatMultiplyAreStoppedByTheLoadsObjectBudget) {
  // Nine levels of templates, each instancing the one below ten times: 2 KB of data, a billion
  // objects if it were built.
  Put("templates/bomb_0.json", R"({"name": "Leaf"})");
  // Each template holds ten of the one below, so bomb_1 has 10 leaves, bomb_2 has 100 and bomb_9
  // has 10^9. The files stay tiny because each one only names its child ten times.
  for (int k = 1; k <= 9; ++k) {
    std::string children;
    for (int i = 0; i < 10; ++i) children += std::string(i ? ", " : "") + "{\"template\": \"bomb_" + std::to_string(k - 1) + "\"}";
    Put("templates/bomb_" + std::to_string(k) + ".json", "{\"children\": [" + children + "]}");
  }
  Put("bomb.json", R"({"objects": [{"template": "bomb_9"}]})");
  // The loader is driven directly on a bare scene here, since the test has to name its own scene
  // file, which the fixture's Load cannot do.
  fuzzing::FuzzWorld world;
  platform::DataLoader loader(*world.scene, data.root());
  ASSERT_TRUE(loader.LoadLayers().ok);
  const platform::LoadResult result = loader.LoadScene("bomb.json");
  EXPECT_FALSE(result.ok);
  // The limit must be met while objects are being created. A count taken after the build would
  // come too late, with a billion leaves already made.
  EXPECT_NE(result.error.find("more than 100000 objects"), std::string::npos) << result.error;
  EXPECT_LT(world.scene->objectCount(), 200000u) << "the refused load must leave no objects behind";
  // Many instances of a small template are fine: the budget counts objects, not instances.
  Put("wide.json", R"({"objects": [{"template": "bomb_3"}, {"template": "bomb_3"}, {"template": "bomb_4"}]})");
  // Two bomb_3 and one bomb_4 make 1000 + 1000 + 10000 = 12000 leaves, and with the objects above
  // them still far below 100000. The same loader has just refused the bomb, so this also shows
  // that the budget starts again with each load.
  EXPECT_TRUE(loader.LoadScene("wide.json").ok);
}

TEST_F(HostileData, OnlyRegularFilesBelowTheirLimitAndInsideTheDataFolderAreRead) {
  // This folder lies in the other temp directory, so a link from the data folder into it leaves
  // the data folder.
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  // The linked template is a true copy of the real one. Its content would load, which leaves its
  // place as the reason for the refusal.
  std::ofstream(outside / "minion.json") << Slurp(At("templates/minion.json"));
  struct FileCase {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> expected;
  };
  // JSON allows trailing blanks, so this is still a valid level. The padding alone is 5 x 1048576
  // = 5242880 bytes, past the 4194304 allowed, so size is the one thing wrong with it.
  const std::string huge = Slurp(At("levels/level_01.json")) + std::string(5u << 20, ' ');
  // Each entry stores its damage as a function, which runs later in the loop once the folder has
  // been rebuilt. The functions capture by reference, so outside and huge must outlive the loop.
  const FileCase cases[] = {
      {"a level linked to /dev/zero", [&] { fs::remove(At("levels/level_01.json")); fs::create_symlink("/dev/zero", At("levels/level_01.json")); },
       {"level_01.json", "leads outside the data folder"}},
      {"layers.json as a FIFO", [&] { fs::remove(At("layers.json")); ASSERT_EQ(mkfifo(At("layers.json").c_str(), 0600), 0); },
       {"layers.json", "a FIFO, not a regular file"}},
      {"physics.json as a folder", [&] { fs::remove(At("physics.json")); fs::create_directory(At("physics.json")); },
       {"physics.json", "a folder"}},
      {"a template linked out of the folder", [&] { fs::remove(At("templates/minion.json")); fs::create_symlink(outside / "minion.json", At("templates/minion.json")); },
       {"minion.json", "leads outside the data folder"}},
      {"the templates folder linked out", [&] { fs::rename(At("templates"), outside / "templates"); fs::create_directory_symlink(outside / "templates", At("templates")); },
       {"templates", "leads outside the data folder"}},
      {"a level over the size limit", [&] { Put("levels/level_01.json", huge); },
       {"level_01.json", "larger than the 4194304 bytes allowed for a data file"}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    fuzzing::DataCopy fresh;
    ASSERT_TRUE(fresh.ok());
    // These cases swap files for links, FIFOs and folders, which rewriting the text could not
    // undo, so the whole folder is replaced. remove_all deletes a symbolic link itself and does
    // not follow it, so the contents of outside survive.
    fs::remove_all(data.root());
    fs::copy(fresh.root(), data.root(), fs::copy_options::recursive);
    // One case moves the real templates folder here. Clearing it keeps the destination free,
    // because a rename onto a folder with files in it fails.
    fs::remove_all(outside / "templates");
    c.make();
    const platform::LoadResult result = Load();
    EXPECT_FALSE(result.ok);
    for (const std::string& part : c.expected) EXPECT_NE(result.error.find(part), std::string::npos) << result.error;
  }

  // Scripts and replays from the command line: the same reader, their own limits.
  const fs::path fifo = tmp.path() / "fifo";
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A reader
  // that opened it without first looking at the file type would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 9 x 1048576 = 9437184 bytes, above the 8388608 allowed for an input script.
  std::ofstream(tmp.path() / "big.json") << std::string(9u << 20, ' ');
  struct ScriptCase {
    fs::path file;
    const char* expected;
  };
  // /dev/zero never reaches an end of file, so a reader that simply read to the end would not
  // return.
  const ScriptCase scripts[] = {{"/dev/zero", "a character device"},
                                {fifo, "a FIFO"},
                                {tmp.path(), "a folder"},
                                {tmp.path() / "big.json", "larger than the 8388608 bytes allowed for an input script"}};
  for (const ScriptCase& c : scripts) {
    std::string error;
    inkmarch::InputScript script;
    EXPECT_FALSE(inkmarch::LoadInputScript(c.file, script, error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    inkmarch::Replay replay;
    // Clearing the text keeps the script reader's message from passing as the replay reader's.
    error.clear();
    EXPECT_FALSE(inkmarch::LoadReplay(c.file, replay, error));
    // The expected text for big.json names an input script, so it is not asked of the replay
    // reader, which has to refuse the file but may word it its own way.
    EXPECT_NE(error.find(c.file == tmp.path() / "big.json" ? "" : c.expected), std::string::npos) << error;
  }
}

// A link that stays in the data folder is followed like a plain file: a template linked to a file
// elsewhere in the folder, a folder linked by a relative name, and the data folder itself given
// through a link.
TEST_F(HostileData, LinksThatStayInsideTheDataFolderAreFollowed) {
  fs::rename(At("templates/minion.json"), At("minion_elsewhere.json"));
  fs::create_symlink(At("minion_elsewhere.json"), At("templates/minion.json"));
  fs::rename(At("levels"), At("levels_elsewhere"));
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // levels_elsewhere beside it. A check that looked at the link text without resolving it could
  // not tell that it stays inside.
  fs::create_directory_symlink("levels_elsewhere", At("levels"));
  const platform::LoadResult direct = Load();
  EXPECT_TRUE(direct.ok) << direct.error;

  const fs::path link = tmp.path() / "data-link";
  // With the root itself behind a link, the resolved path of a file no longer begins with the path
  // the host was given. The inside test must therefore resolve the root as well, or it would
  // refuse the whole folder. The two links made above are still in place for this load.
  fs::create_directory_symlink(data.root(), link);
  inkmarch::GameHostOptions options;
  options.dataDir = link;
  options.savePath = tmp.path() / "linked.db";
  inkmarch::GameHost host(options);
  const platform::LoadResult linked = host.LoadScene();
  EXPECT_TRUE(linked.ok) << linked.error;
}

// --- the real binary -------------------------------------------------------------------------

struct CliResult {
  // Stays -1 when there is no normal exit status to report, which keeps it apart from the codes
  // the tests expect.
  int exitCode = -1;
  std::string out, err;
};

// Runs the built binary through the shell and hands back its exit code and both output streams.
// Saves, traces and captured output go to a temp folder of the test's own.
class HostileCommandLine : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (tmp.path() / name).string(); }

  CliResult Inkmarch(const std::string& args, const std::string& env = "") const {
    // args is pasted in unquoted so that a case can bring its own shell quoting, and env goes
    // first because the shell reads assignments before the command as its environment. Paths are
    // put in single quotes, so they may hold spaces but no single quote. Input comes from
    // /dev/null, so a command that reads it meets the end at once instead of waiting.
    const std::string cmd = env + " '" + std::string(INKMARCH_BINARY) + "' " + args + " >'" + Path("out.txt") + "' 2>'" +
                            Path("err.txt") + "' </dev/null";
    const int status = std::system(cmd.c_str());
    // Both files are read after system() has returned, when the command has finished writing. Each
    // run overwrites them, so a result must carry copies of the text.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("out.txt")), Slurp(Path("err.txt"))};
  }

  testing_support::TempDir tmp;
};

TEST_F(HostileCommandLine, NumbersOutOfRangeAreRefusedNamingTheValueAndTheRange) {
  struct Case {
    const char* args;
    const char* expected;
  };
  // The values sit just past a type's range or are forms a lenient parser lets through.
  // 18446744073709551616 is 2^64, one more than a 64-bit seed can hold, and 2147483648 is one past
  // the largest 32-bit int. 1e3 equals 1000 but is refused as a whole number, and the quotes in
  // the ' 5' case carry the leading blank through the shell.
  const Case cases[] = {
      {"sim --seconds nan", "--seconds: 'nan' is not a number from 0 to 86400"},
      {"sim --seconds inf", "'inf' is not a number from 0 to 86400"},
      {"sim --seconds 1e999", "'1e999' is not a number"},
      {"sim --seconds -1", "'-1' is not a number from 0"},
      {"sim --frames 18446744073709551616", "--frames: '18446744073709551616' is not a whole number from 1 to 5184000"},
      {"sim --frames 0", "'0' is not a whole number from 1"},
      {"sim --frames 1e3", "'1e3' is not a whole number"},
      {"sim --seed -1", "--seed: '-1' is not a whole number from 0 to 18446744073709551615"},
      {"sim --seed 18446744073709551616", "'18446744073709551616' is not a whole number"},
      {"sim --level 2147483648", "--level: '2147483648' is not a whole number from 0 to 2147483647"},
      {"sim --level -1", "'-1' is not a whole number from 0"},
      {"validate --cap nan", "--cap: 'nan' is not a number from 1 to 3600"},
      {"validate --runs 1.5", "--runs: '1.5' is not a whole number from 0 to 1000"},
      {"validate --seed ' 5'", "' 5' is not a whole number"},
      {"shot --stats --frames -5", "--frames: '-5' is not a whole number from 0 to 216000"},
      {"shot --stats --minions 2e9", "--minions: '2e9' is not a whole number from 0 to 20000"},
      {"shot --stats --minions 2000000000", "'2000000000' is not a whole number from 0 to 20000"},
      {"--seed nan", "--seed: 'nan' is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = Inkmarch(c.args + std::string(" --save '") + Path("save.db") + "'");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // A refusal has to come before play starts. An error printed after a run on some fallback
    // value would still show the sim line in the output.
    EXPECT_EQ(r.out.find("sim:"), std::string::npos) << "nothing was played: " << r.out;
  }
}

TEST_F(HostileCommandLine, AWriteThatFailsIsAFailureAndSaysSo) {
  struct Case {
    std::string args;
    const char* expected;
  };
  // The two kinds of target fail at different moments. /dev/full opens normally and then fails
  // with "No space left on device" once data is written out, so it catches a write or flush whose
  // result is ignored. A path under the missing folder cannot be opened at all.
  const Case cases[] = {
      {"sim --frames 5 --trace /dev/full", "the trace was not written: /dev/full: cannot be written (No space left on device)"},
      {"sim --frames 5 --trace '" + Path("missing/trace.jsonl") + "'", "the trace was not written"},
      {"sim --frames 5 --record /dev/full", "/dev/full: cannot be written (No space left on device)"},
      {"sim --frames 5 --record '" + Path("missing/run.json") + "'", "missing/run.json: cannot be written"},
      {"shot --frames 1 --out /dev/full", "the picture was not written: /dev/full: cannot be written"},
      {"shot --frames 1 --out '" + Path("missing/a.png") + "'", "the picture was not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = Inkmarch(c.args + " --save '" + Path("save.db") + "'");
    // The shot cases need a GL context to draw with. On a machine without one they stop before the
    // write under test, so they are passed over.
    if (r.err.find("no offscreen GL context") != std::string::npos) continue;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // An error message together with a "wrote" line would still tell a script reading the output
    // that the file is there.
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  }
  // The failed writes must not have created the missing folder along the way.
  EXPECT_FALSE(fs::exists(Path("missing")));
  // A write that works replaces the file whole and leaves nothing beside it.
  std::ofstream(Path("trace.jsonl")) << "old";
  EXPECT_EQ(Inkmarch("sim --frames 5 --trace '" + Path("trace.jsonl") + "' --save '" + Path("save.db") + "'").exitCode, 0);
  // The file held "old" before the run, so finding an event key shows that the new trace really
  // reached it.
  EXPECT_NE(Slurp(Path("trace.jsonl")).find("\"ev\""), std::string::npos);
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(HostileCommandLine, ReplaysLeaveThePlayersSaveAloneAndPlayWhatWasRecorded) {
  // A replay given the player's save plays on a copy of it.
  const std::string save = Path("player.db");
  // A real run creates the save first, so there is something for a replay to damage. The check
  // that it is not empty matters because Slurp also returns an empty string for a missing file,
  // and two empty strings would compare equal.
  ASSERT_EQ(Inkmarch("sim --frames 1 --level 3 --save '" + save + "'").exitCode, 0);
  const std::string before = Slurp(save);
  ASSERT_FALSE(before.empty());
  // The two ends of the range that --level accepts.
  for (int level : {0, 2147483647}) {
    SCOPED_TRACE(level);
    const std::string replay = Path("run" + std::to_string(level) + ".json");
    // Recording uses its own save, rec.db, so player.db can be changed by the replay alone.
    const CliResult recorded = Inkmarch("sim --frames 90 --level " + std::to_string(level) + " --save '" + Path("rec.db") +
                                  "' --record '" + replay + "'");
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    // What was recorded plays back, down to the trace's hash (a mismatch exits 3).
    const CliResult replayed = Inkmarch("sim --replay '" + replay + "' --save '" + save + "'");
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    // The comparison covers the whole file, so a rewrite that changed even one byte of the save
    // would show.
    EXPECT_EQ(Slurp(save), before) << "the replay wrote the player's save";
  }
}

TEST_F(HostileCommandLine, ScratchFoldersGoOnEveryWayOut) {
  const fs::path scratch = tmp.path() / "scratch";
  fs::create_directories(scratch);
  // TMPDIR points the command's temp files at a folder that starts empty, so whatever is left
  // there afterwards came from the command.
  const std::string env = "TMPDIR='" + scratch.string() + "'";
  // A data folder that does not load: each command fails, and leaves nothing in the temp folder.
  const fs::path broken = tmp.path() / "broken";
  fs::create_directories(broken);
  std::ofstream(broken / "scene.json") << "{\"objects\": [1e400]}";
  // The replay file is recorded in advance with the good data and without the changed TMPDIR, so
  // this run puts nothing in the scratch folder.
  ASSERT_EQ(Inkmarch("sim --frames 30 --save '" + Path("rec.db") + "' --record '" + Path("run.json") + "'").exitCode, 0);
  // The first three stop while loading the broken data. The last has good data and fails only when
  // its trace is written, so cleanup is checked on a late way out as well as on early ones.
  const std::string cases[] = {
      "sim --data '" + broken.string() + "' --replay '" + Path("run.json") + "'",
      "shot --data '" + broken.string() + "' --out '" + Path("a.png") + "'",
      "validate --data '" + broken.string() + "'",
      "sim --replay '" + Path("run.json") + "' --trace /dev/full",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const CliResult r = Inkmarch(args, env);
    EXPECT_NE(r.exitCode, 0) << r.err;
    // The iterator in the message is evaluated only if the check fails, when the folder has at
    // least one entry to name. On an empty folder there would be nothing to dereference.
    EXPECT_TRUE(fs::is_empty(scratch)) << fs::directory_iterator(scratch)->path();
    // The folder is made anew so that something left by one command is not blamed on the next.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  }
}

}  // namespace
