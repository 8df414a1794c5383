#include "platform/store/SaveStore.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

namespace platform {
namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, int, std::less<>>;

struct Opened {
  sqlite3* db = nullptr;
  Values values;
  bool damaged = false;  // the file's content is unusable, as opposed to the location
  std::string error;
};

// Codes that say the bytes in the file are wrong, not that the file cannot be reached or written.
bool IsDamage(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR:  // our fixed statements only fail so when the tables are not ours
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

// Runs one statement to completion, handing every result row to onRow.
int Run(sqlite3* db, const char* sql, std::string& error,
        const std::function<void(sqlite3_stmt*)>& onRow = {}) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && onRow) onRow(stmt);
  }
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Opened TryOpen(const std::string& where, SaveStore::Durability durability = SaveStore::Durability::Synced) {
  Opened out;
  int rc = sqlite3_open_v2(where.c_str(), &out.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  const auto fail = [&out](int code, std::string message) {
    out.damaged = IsDamage(code);
    out.error = std::move(message);
    sqlite3_close_v2(out.db);
    out.db = nullptr;
    return std::move(out);
  };
  if (rc != SQLITE_OK) return fail(rc, out.db ? sqlite3_errmsg(out.db) : "out of memory");
  sqlite3_busy_timeout(out.db, 2000);

  std::string error;
  // A run's own save has no other reader while the run holds it: keeping the file locked spares
  // every statement its lock round trip and every commit the journal's creation and deletion
  // (the journal stays between commits, so each commit is still all or nothing).
  if (durability == SaveStore::Durability::Unsynced &&
      (rc = Run(out.db, "PRAGMA locking_mode=EXCLUSIVE", error)) != SQLITE_OK)
    return fail(rc, error);
  std::string check;
  rc = Run(out.db, "PRAGMA quick_check", error, [&check](sqlite3_stmt* s) {
    const auto* row = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (check.empty() && row) check = row;
  });
  if (rc != SQLITE_OK) return fail(rc, error);
  if (check != "ok") return fail(SQLITE_CORRUPT, "integrity check: " + check);

  // Rollback journal with synchronous=FULL: a write is on disk once SetInt returns, and between
  // writes the save is one self-contained file (WAL would keep recent commits in a sidecar).
  const char* setup[] = {
      "PRAGMA journal_mode=DELETE",
      durability == SaveStore::Durability::Synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF",
      "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL)",
  };
  for (const char* sql : setup) {
    if ((rc = Run(out.db, sql, error)) != SQLITE_OK) return fail(rc, error);
  }

  rc = Run(out.db, "SELECT key, value FROM kv", error, [&out, &where](sqlite3_stmt* s) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const sqlite3_int64 value = sqlite3_column_int64(s, 1);
    if (key && sqlite3_column_type(s, 1) == SQLITE_INTEGER &&
        value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
      out.values.emplace(key, static_cast<int>(value));
    } else {
      // Left untouched in the file; the game sees the key as absent.
      spdlog::warn("save store {}: ignoring key '{}' whose value is not a 32-bit integer", where,
                   key ? key : "");
    }
  });
  if (rc != SQLITE_OK) return fail(rc, error);
  return out;
}

// SQLite takes a file shorter than one page for an empty database and would write over it, so a
// non-empty file must show the database header before SQLite is let near it.
std::optional<std::string> ForeignContent(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[16] = {};
  if (!in.read(header, sizeof header)) {
    return in.gcount() == 0 ? std::nullopt : std::optional<std::string>("not a database");
  }
  if (std::memcmp(header, "SQLite format 3", sizeof header) != 0) return "not a database";
  std::error_code ec;
  if (fs::file_size(file, ec) < 512 && !ec) return "shorter than one database page";
  return std::nullopt;
}

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

// Renames a damaged save (and any journal beside it) to a name not in use; deletes nothing.
std::optional<fs::path> MoveAside(const fs::path& file, std::string& error) {
  const std::string base = file.string() + ".corrupt-" + UtcStamp();
  fs::path aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  fs::rename(file, aside, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  // A journal left behind would be rolled into the fresh file, so it travels with its database.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const fs::path side = file.string() + suffix;
    if (!fs::exists(fs::symlink_status(side, ec))) continue;
    fs::rename(side, aside.string() + suffix, ec);
    if (ec) spdlog::warn("save store: could not move {} aside: {}", side.string(), ec.message());
  }
  return aside;
}

}  // namespace

fs::path SaveStore::DefaultPath() {
  const fs::path app = fs::path("inkmarch") / "save.db";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / app;
  }
  fs::path home;
  if (const char* env = std::getenv("HOME"); env && fs::path(env).is_absolute()) {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid());
             pw && pw->pw_dir && fs::path(pw->pw_dir).is_absolute()) {
    home = pw->pw_dir;
  } else {
    return {};
  }
  return home / ".local" / "share" / app;
}

std::unique_ptr<SaveStore> SaveStore::Open(const fs::path& path, Durability durability) {
  if (path.empty()) {
    spdlog::warn("save store: no save location; progress this session is kept in memory only");
    return InMemory();
  }
  std::error_code ec;
  // Absolute, so that names like ":memory:" or "file:..." are never read as SQLite specials.
  const fs::path file = fs::absolute(path, ec);
  std::string why;
  if (ec) {
    why = "cannot resolve the path: " + ec.message();
  } else if (fs::create_directories(file.parent_path(), ec); ec) {
    why = "cannot create folder " + file.parent_path().string() + ": " + ec.message();
  } else {
    Opened opened;
    if (const auto foreign = ForeignContent(file)) {
      opened.damaged = true;
      opened.error = *foreign;
    } else {
      opened = TryOpen(file.string(), durability);
    }
    if (opened.damaged) {
      std::string moveError;
      if (const auto aside = MoveAside(file, moveError)) {
        spdlog::warn("save store: save file {} is damaged ({}); moved it to {} and started a "
                     "fresh save", file.string(), opened.error, aside->string());
        opened = TryOpen(file.string(), durability);
      } else {
        opened.error += "; could not move it aside: " + moveError;
      }
    }
    if (opened.db) {
      return std::unique_ptr<SaveStore>(new SaveStore(opened.db, file, std::move(opened.values)));
    }
    why = opened.error;
  }
  spdlog::warn("save store: cannot use save file {} ({}); progress this session is kept in "
               "memory only", file.string(), why);
  return InMemory();
}

std::unique_ptr<SaveStore> SaveStore::InMemory() {
  Opened opened = TryOpen(":memory:");
  if (!opened.db) spdlog::warn("save store: no in-memory database either: {}", opened.error);
  return std::unique_ptr<SaveStore>(new SaveStore(opened.db, {}, {}));
}

SaveStore::SaveStore(sqlite3* db, fs::path path, Values values)
    : db_(db), path_(std::move(path)), values_(std::move(values)) {}

SaveStore::~SaveStore() {
  sqlite3_finalize(upsert_);
  sqlite3_close_v2(db_);
}

int SaveStore::GetInt(std::string_view key, int fallback) const {
  const auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

bool SaveStore::HasKey(std::string_view key) const { return values_.contains(key); }

bool SaveStore::SetInt(std::string_view key, int value) {
  values_.insert_or_assign(std::string(key), value);
  if (!db_) return false;
  // One statement outside any open transaction: SQLite commits it atomically on its own.
  if (!upsert_ &&
      sqlite3_prepare_v2(db_,
                         "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                         -1, &upsert_, nullptr) != SQLITE_OK) {
    spdlog::warn("save store {}: cannot prepare write: {}", path_.string(), sqlite3_errmsg(db_));
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    return false;
  }
  sqlite3_bind_text64(upsert_, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int(upsert_, 2, value);
  const int rc = sqlite3_step(upsert_);
  const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(upsert_);
  sqlite3_clear_bindings(upsert_);
  if (rc != SQLITE_DONE) {
    spdlog::warn("save store {}: could not save '{}' = {}: {}",
                 path_.empty() ? ":memory:" : path_.string(), key, value, error);
    return false;
  }
  return true;
}

}  // namespace platform
