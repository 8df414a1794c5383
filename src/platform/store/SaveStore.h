#pragma once
// Persistent integers under string keys, kept in the game's one SQLite save file.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class SaveStore {
 public:
  /// $XDG_DATA_HOME/inkmarch/save.db when XDG_DATA_HOME is absolute, else under
  /// $HOME/.local/share (or the account's home folder); empty when no home can be found.
  static std::filesystem::path DefaultPath();

  /// How a write reaches the disk. A player's save is Synced: on disk once SetInt returns. A
  /// run's own throwaway save (the validator's, a benchmark's, a replay's copy) is Unsynced: the
  /// same file and the same writes, left to the system to flush, so a run never waits on the disk;
  /// it also keeps the file locked to itself while open (no other program reads a run's save).
  enum class Durability { Synced, Unsynced };

  /// Never fails: a broken save file is moved aside and replaced by a fresh one; a location that
  /// cannot be used at all gives an in-memory store. Either way a warning is logged.
  static std::unique_ptr<SaveStore> Open(const std::filesystem::path& path, Durability durability = Durability::Synced);
  static std::unique_ptr<SaveStore> InMemory();

  ~SaveStore();
  SaveStore(const SaveStore&) = delete;
  SaveStore& operator=(const SaveStore&) = delete;

  int GetInt(std::string_view key, int fallback = 0) const;
  bool HasKey(std::string_view key) const;
  /// False (with a warning) when the value could not be written to disk; the store still returns
  /// the new value for the rest of the session.
  bool SetInt(std::string_view key, int value);

  /// The open database, for other tables in the save file too; null only when not even an
  /// in-memory database could be made.
  sqlite3* Handle() const { return db_; }
  /// Where the values are kept; empty for an in-memory store.
  std::filesystem::path Path() const { return path_; }

 private:
  SaveStore(sqlite3* db, std::filesystem::path path,
            std::map<std::string, int, std::less<>> values);

  sqlite3* db_;
  std::filesystem::path path_;
  // Every value, read once at open: reads never touch the disk, and a failed write still shows.
  std::map<std::string, int, std::less<>> values_;
  sqlite3_stmt* upsert_ = nullptr;
};

}  // namespace platform
