#include "platform/store/SaveStore.h"

#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "store/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::SaveStore;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> AsideContents(const fs::path& folder) {
  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
      contents.insert(ReadBytes(entry.path()));
    }
  }
  return contents;
}

class SaveStoreTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  fs::path file = tmp.path() / "nested" / "folders" / "save.db";
};

TEST_F(SaveStoreTest, ValuesSurviveCloseAndReopen) {
  {
    auto store = SaveStore::Open(file);
    EXPECT_EQ(store->Path(), file);
    EXPECT_TRUE(store->SetInt("LevelIndex", 7));
    EXPECT_TRUE(store->SetInt("LevelIndex", 8));
    EXPECT_TRUE(store->SetInt("Lowest", INT_MIN));
  }
  auto store = SaveStore::Open(file);
  EXPECT_EQ(store->GetInt("LevelIndex"), 8);
  EXPECT_EQ(store->GetInt("Lowest", 5), INT_MIN);
  EXPECT_TRUE(store->HasKey("LevelIndex"));
  EXPECT_FALSE(store->HasKey("Missing"));
  EXPECT_EQ(store->GetInt("Missing"), 0);
  EXPECT_EQ(store->GetInt("Missing", -3), -3);
}

// A run's throwaway save is the same file with the same writes; only a player's waits on the disk.
TEST_F(SaveStoreTest, AnUnsyncedSaveKeepsItsValuesAndOnlyTheSyncedOneSyncs) {
  const auto synchronous = [](const SaveStore& store) {
    sqlite3_stmt* stmt = nullptr;
    int mode = -1;
    if (sqlite3_prepare_v2(store.Handle(), "PRAGMA synchronous", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      mode = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return mode;
  };
  {
    auto store = SaveStore::Open(file, SaveStore::Durability::Unsynced);
    EXPECT_EQ(synchronous(*store), 0);
    EXPECT_TRUE(store->SetInt("LevelIndex", 4));
  }
  auto store = SaveStore::Open(file);
  EXPECT_EQ(synchronous(*store), 2) << "FULL";
  EXPECT_EQ(store->GetInt("LevelIndex"), 4);
}

// A player's save stays readable by another program while the game holds it (the analytics
// command); a run's own save keeps its file locked until it closes, and leaves no journal behind.
TEST_F(SaveStoreTest, OnlyARunsOwnSaveKeepsItsFileToItselfWhileOpen) {
  for (const auto durability : {SaveStore::Durability::Synced, SaveStore::Durability::Unsynced}) {
    SCOPED_TRACE(durability == SaveStore::Durability::Synced ? "synced" : "unsynced");
    fs::remove_all(file.parent_path());
    auto store = SaveStore::Open(file, durability);
    ASSERT_TRUE(store->SetInt("LevelIndex", 3));
    ASSERT_TRUE(store->SetInt("LevelIndex", 4));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const int read = sqlite3_exec(other, "SELECT value FROM kv", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(read == SQLITE_OK, durability == SaveStore::Durability::Synced);
    store.reset();
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
    EXPECT_EQ(SaveStore::Open(file)->GetInt("LevelIndex"), 4);
  }
}

TEST_F(SaveStoreTest, DamagedFileIsMovedAsideWithItsBytesAndAFreshSaveTakesItsPlace) {
  // A real save cut in half, as a crash during a copy would leave it.
  std::string truncated;
  {
    const fs::path whole = tmp.path() / "whole.db";
    auto store = SaveStore::Open(whole);
    for (int i = 0; i < 400; ++i) store->SetInt("key number " + std::to_string(i), i);
    store.reset();
    truncated = ReadBytes(whole);
    truncated.resize(truncated.size() / 2);
  }
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
  // The short text is below one database page, which SQLite alone would take for an empty save.
  const std::string damaged[] = {garbage, "{\"LevelIndex\": 3}\n", truncated};

  // All into the same path, so a name already taken by an earlier damaged file must not be reused.
  fs::create_directories(file.parent_path());
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    WriteBytes(file, bytes);
    {
      auto store = SaveStore::Open(file);
      EXPECT_EQ(store->Path(), file);
      EXPECT_FALSE(store->HasKey("LevelIndex"));
      EXPECT_TRUE(store->SetInt("LevelIndex", 4));
    }
    EXPECT_EQ(SaveStore::Open(file)->GetInt("LevelIndex"), 4);
  }
  // Compared whole but not printed: the bytes would flood the log.
  const auto aside = AsideContents(file.parent_path());
  EXPECT_TRUE(aside == std::set<std::string>(std::begin(damaged), std::end(damaged)))
      << aside.size() << " distinct files moved aside";
}

TEST_F(SaveStoreTest, UnusableLocationFallsBackToMemory) {
  // A file where the folder should be: no account, root included, can create the save there.
  const fs::path blocker = tmp.path() / "blocker";
  WriteBytes(blocker, "not a folder");
  auto store = SaveStore::Open(blocker / "save.db");
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->Path().empty());
  EXPECT_NE(store->Handle(), nullptr);
  EXPECT_TRUE(store->SetInt("LevelIndex", 2));
  EXPECT_EQ(store->GetInt("LevelIndex"), 2);
  EXPECT_EQ(ReadBytes(blocker), "not a folder");
}

TEST_F(SaveStoreTest, FailedWriteReturnsFalseButTheSessionSeesTheValue) {
  auto store = SaveStore::Open(file);
  ASSERT_TRUE(store->SetInt("LevelIndex", 1));
  // Stands in for a file that became read-only; permissions would not stop root.
  ASSERT_EQ(sqlite3_exec(store->Handle(), "PRAGMA query_only = ON", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(store->SetInt("LevelIndex", 2));
  EXPECT_EQ(store->GetInt("LevelIndex"), 2);
  store.reset();
  EXPECT_EQ(SaveStore::Open(file)->GetInt("LevelIndex"), 1);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SaveStoreDefaultPath, PrefersAnAbsoluteXdgDataHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/me", "/data/me/inkmarch/save.db"},
      {"relative/data", "/home/me/.local/share/inkmarch/save.db"},
      {"", "/home/me/.local/share/inkmarch/save.db"},
      {std::nullopt, "/home/me/.local/share/inkmarch/save.db"},
  };
  ScopedEnv home("HOME", "/home/me");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(SaveStore::DefaultPath(), fs::path(c.expected));
  }
}

}  // namespace
