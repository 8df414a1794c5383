// The save file against a process killed in the middle of writing, a disk that fills up and a
// file that turns read-only: what was stored is never lost or garbled, and play goes on.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GameHost.h"
#include "core/GameManager.h"
#include "platform/analytics/Analytics.h"
#include "platform/store/SaveStore.h"
#include "platform/ui/Widgets.h"
#include "reliability/LogCapture.h"
#include "store/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::SaveFileAnalytics;
using platform::SaveStore;

// What the writer tells the parent: opened the save, then for each value v in turn: about to store
// v, stored v, queued the report of v.
struct Note {
  char kind;
  int value;
};

void Tell(int fd, char kind, int value) {
  const Note note{kind, value};
  if (write(fd, &note, sizeof note) != sizeof note) _exit(4);
}

// The child: counts up in the save file, one value and one analytics report at a time, until killed.
[[noreturn]] void WriteUntilKilled(const fs::path& file, int fd) {
  spdlog::set_level(spdlog::level::off);
  auto store = SaveStore::Open(file);
  if (store->Path() != file) _exit(3);
  SaveFileAnalytics analytics(*store);
  Tell(fd, 'o', 0);
  int value = store->GetInt("Counter", 0);
  for (int i = 0; i < 1000000; ++i) {
    ++value;
    Tell(fd, 'a', value);
    if (!store->SetInt("Counter", value)) _exit(5);
    Tell(fd, 's', value);
    analytics.GameStarted(std::to_string(value));
    Tell(fd, 'q', value);
  }
  _exit(0);
}

// Reads notes until the pipe closes, or until one of kind `until` has come.
void ReadNotes(int fd, std::vector<Note>& notes, char until = 0) {
  Note note;
  while (read(fd, &note, sizeof note) == sizeof note) {
    notes.push_back(note);
    if (note.kind == until) return;
  }
}

bool AnythingMovedAside(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) return true;
  return false;
}

TEST(SaveCrash, AWriterKilledAtRandomMomentsLeavesTheOldOrTheNewValue) {
  testing_support::TempDir tmp;
  const fs::path file = tmp.path() / "save.db";
  std::mt19937 random(20261223);
  constexpr int kKills = 200;
  int stored = 0;  // what the file holds: the last value a writer finished storing
  int queued = 0;  // reports the queue holds
  int killedMidWrite = 0;
  for (int round = 0; round < kKills; ++round) {
    // Every twentieth writer starts with no save file, to be killed while it creates one.
    if (round % 20 == 0) {
      fs::remove(file);
      stored = queued = 0;
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      WriteUntilKilled(file, pipeFds[1]);
    }
    close(pipeFds[1]);
    // Half the kills come at any moment, most in the opening (integrity check, journal mode);
    // the other half once the save is open, when the writer does nothing but write.
    std::vector<Note> notes;
    if (round % 2) ReadNotes(pipeFds[0], notes, 'o');
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
    ReadNotes(pipeFds[0], notes);
    close(pipeFds[0]);
    if (!notes.empty() && (notes.back().kind == 'a' || notes.back().kind == 's')) ++killedMidWrite;

    // The value being written when the kill came may or may not have made it, and so may the
    // report being queued.
    int attempted = stored;
    bool reportInFlight = false;
    for (const Note& n : notes) {
      if (n.kind == 'a') attempted = n.value;
      if (n.kind == 's') stored = n.value, reportInFlight = true;
      if (n.kind == 'q') ++queued, reportInFlight = false;
    }

    auto store = SaveStore::Open(file);
    ASSERT_EQ(store->Path(), file) << "round " << round << ": the save file could not be reopened";
    ASSERT_FALSE(AnythingMovedAside(tmp.path())) << "round " << round << ": the save was taken for damaged";
    const int value = store->GetInt("Counter", 0);
    ASSERT_TRUE(value == stored || value == attempted)
        << "round " << round << ": holds " << value << ", expected " << stored << " or " << attempted;
    stored = value;

    // Reports name increasing values (a writer killed between its value and its report skips one).
    SaveFileAnalytics analytics(*store);
    const std::vector<platform::QueuedReport> reports = analytics.Pending();
    int previous = 0;
    for (const platform::QueuedReport& r : reports) {
      ASSERT_EQ(r.report, "game_started") << "round " << round;
      ASSERT_TRUE(r.payload.is_object() && r.payload.contains("level")) << "round " << round << ": garbled report";
      const int level = std::stoi(r.payload["level"].get<std::string>());
      ASSERT_TRUE(level > previous && level <= stored) << "round " << round << ": report of " << level << " after " << previous;
      previous = level;
    }
    const int reportCount = int(reports.size());
    ASSERT_TRUE(reportCount == queued || (reportInFlight && reportCount == queued + 1))
        << "round " << round << ": " << reportCount << " reports, expected " << queued;
    queued = reportCount;
  }
  // Killed once open, a writer is nearly always inside a transaction, however loaded the machine:
  // most of those kills hit one.
  EXPECT_GE(killedMidWrite, kKills / 4);
}

// The real data, a fresh save file in the test's folder.
inkmarch::GameHostOptions HostOptions(const fs::path& save) {
  inkmarch::GameHostOptions o;
  o.savePath = save;
  return o;
}

// Presses and releases on the start button, then plays a second of the run.
void StartAndPlay(inkmarch::GameHost& host) {
  platform::GameObject* button = host.scene().Find("StartButton");
  ASSERT_NE(button, nullptr);
  const platform::Vec2 at = button->GetComponent<platform::UiRect>()->Rect().Center();
  ASSERT_TRUE(host.Frame(1.0 / 60.0, {.pressed = true, .held = true, .released = false, .position = at}).ok);
  ASSERT_TRUE(host.Frame(1.0 / 60.0, {.pressed = false, .held = false, .released = true, .position = at}).ok);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(host.Frame(1.0 / 60.0, {}).ok);
}

// A session in which every write fails: the failures are logged, the game keeps the new level
// for the session and moves on to it.
void PlayWithFailingWrites(inkmarch::GameHost& host, const testing_support::LogCapture& log, int startLevel) {
  StartAndPlay(host);
  EXPECT_TRUE(log.Has("analytics: report 'game_started' was not queued")) << log.text();
  EXPECT_EQ(host.trace().Count("analytics"), 1u) << "the report is still heard";
  GameManager::Instance().NextLevel();
  EXPECT_TRUE(log.Has("could not save 'LevelIndex' = " + std::to_string(startLevel + 1))) << log.text();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(host.Frame(1.0 / 60.0, {}).ok);
  EXPECT_EQ(host.trace().Count("scene_reload"), 1u);
  EXPECT_EQ(host.store().GetInt("LevelIndex"), startLevel + 1);
  EXPECT_EQ(GameManager::Instance().LevelIndex(), startLevel + 1);
  StartAndPlay(host);
}

int Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

TEST(SaveCrash, AFullDiskIsLoggedPlayGoesOnAndTheSaveKeepsWhatItHad) {
  testing_support::TempDir tmp;
  const fs::path file = tmp.path() / "save.db";
  {
    auto store = SaveStore::Open(file);
    ASSERT_TRUE(store->SetInt("Coins", 7));
  }
  {
    inkmarch::GameHost host(HostOptions(file));
    ASSERT_TRUE(host.LoadScene().ok);
    ASSERT_TRUE(host.Frame(1.0 / 60.0, {}).ok);
    // No tmpfs to fill here: cap the file at the pages it has and fill the room left in them,
    // so that the next write needing space fails with SQLITE_FULL, as on a full disk.
    sqlite3* db = host.store().Handle();
    ASSERT_EQ(Exec(db, "PRAGMA max_page_count = 1"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "PRAGMA synchronous = OFF"), SQLITE_OK);  // the padding need not reach the disk
    for (const char* pad : {"INSERT INTO kv VALUES ('pad' || (SELECT count(*) FROM kv), 0)",
                            "INSERT INTO analytics_queue (created_at, report, payload) VALUES ('', 'pad', '{}')"}) {
      int rc = SQLITE_OK;
      for (int i = 0; i < 100000 && rc == SQLITE_OK; ++i) rc = Exec(db, pad);
      ASSERT_EQ(rc, SQLITE_FULL) << pad;
    }
    ASSERT_EQ(Exec(db, "PRAGMA synchronous = FULL"), SQLITE_OK);
    testing_support::LogCapture log;
    PlayWithFailingWrites(host, log, 0);
  }
  auto store = SaveStore::Open(file);
  EXPECT_EQ(store->Path(), file);
  EXPECT_FALSE(AnythingMovedAside(tmp.path()));
  EXPECT_EQ(store->GetInt("Coins"), 7);
  EXPECT_FALSE(store->HasKey("LevelIndex"));
}

// Runs fn in a child process as an account that cannot write the files made by this one (root
// is never refused by permissions); returns the child's complaint, empty when all went well.
std::string InChildThatCannotWrite(const std::function<std::string()>& fn) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(pipeFds[0]);
    std::string complaint;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) complaint = "cannot become nobody";
    }
    if (complaint.empty()) complaint = fn();
    if (::testing::Test::HasFailure()) complaint += " (expectations failed above)";
    (void)!write(pipeFds[1], complaint.data(), complaint.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string complaint;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) complaint.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child died: " + complaint;
  return complaint;
}

TEST(SaveCrash, AReadOnlySaveIsStillReadWritesAreLoggedAndPlayGoesOn) {
  testing_support::TempDir tmp;
  const fs::path file = tmp.path() / "save.db";
  {
    // An earlier session reached level 1.
    inkmarch::GameHost host(HostOptions(file));
    ASSERT_TRUE(host.LoadScene().ok);
    host.store().SetInt("LevelIndex", 1);
  }
  const auto bytesOf = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytesOf();
  // Readable by everyone, writable by no one else: file and folder alike.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const std::string complaint = InChildThatCannotWrite([&file]() -> std::string {
    testing_support::LogCapture log;
    inkmarch::GameHost host(HostOptions(file));
    if (host.store().Path() != file) return "the save was not opened: " + log.text();
    if (host.store().GetInt("LevelIndex") != 1) return "the stored level was not read";
    if (!host.LoadScene().ok) return "the scene did not load";
    if (!host.Frame(1.0 / 60.0, {}).ok) return "no first frame";
    PlayWithFailingWrites(host, log, 1);
    return "";
  });
  EXPECT_EQ(complaint, "");
  EXPECT_EQ(bytesOf(), before);
  EXPECT_FALSE(AnythingMovedAside(tmp.path()));
}

}  // namespace
