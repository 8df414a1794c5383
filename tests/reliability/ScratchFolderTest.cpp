// Throwaway saves (shot, sim --replay, validate) live in a folder made for this process alone, not
// under a name another account could guess and plant first in the shared temp folder.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "Commands.h"
#include "store/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(ScratchFolder, EachIsNewPrivateAndUnderTheTempFolder) {
  testing_support::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path a = inkmarch::MakeScratchFolder("inkmarch-shot");
  const fs::path b = inkmarch::MakeScratchFolder("inkmarch-shot");
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");

  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const fs::path& p : {a, b}) {
    EXPECT_EQ(p.parent_path(), tmp.path());
    EXPECT_EQ(p.filename().string().rfind("inkmarch-shot-", 0), 0u) << p;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(p))) << p;
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
  // Where no folder can be made, callers get nothing rather than a shared path.
  setenv("TMPDIR", (tmp.path() / "missing").c_str(), 1);
  EXPECT_TRUE(inkmarch::MakeScratchFolder("inkmarch-shot").empty());
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
}

}  // namespace
