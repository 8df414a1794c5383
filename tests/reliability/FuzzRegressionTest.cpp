// Inputs the fuzzers once broke on (tests/reliability/fuzz/<target>/), replayed through the same
// cases the fuzz targets run, each with the outcome it must have now.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzCases.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(INKMARCH_TEST_DATA_DIR) / ".." / "reliability" / "fuzz";

struct Case {
  const char* target;   ///< folder under tests/reliability/fuzz
  const char* file;
  bool accepted;
  const char* message;  ///< part of the refusal, for a refused input
};

const Case kCases[] = {
    {"replay", "format_not_a_string.json", false, "field \"format\""},
    {"replay", "version_past_32_bits.json", false, "field \"version\""},
};

std::vector<std::uint8_t> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, EveryFoundInputNowHasItsExpectedOutcome) {
  fuzzing::DataCopy data;
  ASSERT_TRUE(data.ok());
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.target) + "/" + c.file);
    const std::vector<std::uint8_t> bytes = Bytes(kFixtures / c.target / c.file);
    ASSERT_FALSE(bytes.empty());
    bool accepted = false;
    std::string error;
    const std::string target = c.target;
    if (target == "replay") {
      accepted = fuzzing::PlayReplay(bytes, &error);
    } else if (target == "input_script") {
      accepted = fuzzing::PlayInputScript(bytes, &error);
    } else if (target == "level_loader") {
      const platform::LoadResult result = fuzzing::LoadLevelData(bytes, data);
      accepted = result.ok;
      error = result.error;
    } else {
      FAIL() << "no case for target " << target;
    }
    EXPECT_EQ(accepted, c.accepted) << error;
    if (!c.accepted) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

TEST(FuzzRegression, EveryFixtureIsInTheTable) {
  std::set<std::string> listed;
  for (const Case& c : kCases) listed.insert(std::string(c.target) + "/" + c.file);
  for (const auto& target : fs::directory_iterator(kFixtures)) {
    if (!target.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(target.path())) {
      EXPECT_TRUE(listed.count(target.path().filename().string() + "/" + file.path().filename().string()))
          << file.path() << " has no expected outcome";
    }
  }
}

// Found with a crafted file rather than by the fuzzer, whose inputs are too short to nest this deep.
TEST(FuzzRegression, LevelDataNestedTooDeepIsRefusedInsteadOfOverflowingTheStack) {
  fuzzing::DataCopy data;
  ASSERT_TRUE(data.ok());
  const auto nested = [](const std::string& head, int depth) {
    std::string text = head;
    for (int i = 0; i < depth; ++i) text += "{\"children\": [";
    text += "{}";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text + "]}";
  };
  struct Case {
    std::string text;
    const char* refusal;  ///< null: accepted
  };
  // Past the JSON nesting limit the reader stops; below it, the object nesting limit holds.
  const Case cases[] = {
      {nested("{\"objects\": [", 100000), "nested deeper than 256 levels"},  // a scene file
      {nested("{\"name\": \"Deep\", \"children\": [", 100000), "nested deeper than 256 levels"},  // a level file
      {nested("{\"objects\": [", 120), "nested more than 100 levels deep"},
      {nested("{\"name\": \"Deep\", \"children\": [", 120), "nested more than 100 levels deep"},
      {nested("{\"objects\": [", 99), nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    const platform::LoadResult result = fuzzing::LoadLevelData(bytes, data);
    EXPECT_EQ(result.ok, c.refusal == nullptr) << result.error.substr(0, 200);
    if (c.refusal) {
      EXPECT_NE(result.error.find(c.refusal), std::string::npos) << result.error.substr(0, 300);
    }
  }

  // A chain of templates, each holding the next: refused at a depth no real level comes near.
  for (int i = 0; i < 40; ++i) {
    std::ofstream(data.root() / "templates" / ("chain_" + std::to_string(i) + ".json"))
        << "{\"children\": [{\"template\": \"chain_" << i + 1 << "\"}]}";
  }
  const std::string chain = R"({"objects": [{"template": "chain_0"}]})";
  const platform::LoadResult result = fuzzing::LoadLevelData(std::vector<std::uint8_t>(chain.begin(), chain.end()), data);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("templates nested more than 32 deep"), std::string::npos) << result.error;
}

}  // namespace
