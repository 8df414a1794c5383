/*
 * Turns the start and end of a run into JSON reports and either queues them in the save's SQLite
 * database or keeps them in memory. GameStarted and GameFinished build a payload and pass it to
 * Record, which stores it and then tells the listener. In the save-file backend, Append inserts
 * the report, prunes the oldest and updates the dropped count; Flush later reads a batch, offers
 * it to a sink and deletes the delivered front. With no database the queue reads as empty, yet the
 * listener still hears the reports.
 */
#include "platform/analytics/Analytics.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/store/SaveStore.h"

namespace platform {

Analytics::~Analytics() = default;

nlohmann::json Analytics::StartedPayload(const std::string& level) { return {{"level", level}}; }

nlohmann::json Analytics::FinishedPayload(bool completed, int score,
                                          const std::optional<std::string>& level,
                                          const std::optional<nlohmann::json>& extra) {
  nlohmann::json payload = {{"completed", completed}, {"score", score}};
  if (level) payload["level"] = *level;
  if (extra) payload["extra"] = *extra;
  return payload;
}

void Analytics::Notify(const std::string& report, const nlohmann::json& payload) const {
  if (onReport) onReport(report, payload);
}

// Capacity is at least 1: with 0, the prune's offset would select the newest row and delete each
// report just inserted.
SaveFileAnalytics::SaveFileAnalytics(SaveStore& store, size_t capacity)
    : db_(store.Handle()), capacity_(std::max<size_t>(1, capacity)) {
  if (!db_) {
    spdlog::warn("analytics: the save store has no database; reports will not be queued");
    return;
  }
  // A save that has both tables is only read here. A fresh one gets them in one commit: every
  // commit of the save waits for the disk (four syncs), longer than the rest of a game's start.
  sqlite3_stmt* count = nullptr;
  // Stays 0 if the query fails; the creation below then runs, and IF NOT EXISTS leaves existing
  // tables alone.
  int present = 0;
  if (sqlite3_prepare_v2(db_,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                         "name IN ('analytics_queue', 'analytics_state')",
                         -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW)
    present = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  if (present == 2) return;
  // If the connection is already inside a transaction, the tables join it and its owner decides
  // the commit.
  const bool own = sqlite3_get_autocommit(db_) != 0 && Exec("BEGIN IMMEDIATE");
  const bool created = Exec("CREATE TABLE IF NOT EXISTS analytics_queue ("
                            "id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, "
                            "report TEXT NOT NULL, payload TEXT NOT NULL)") &&
                       Exec("CREATE TABLE IF NOT EXISTS analytics_state (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  // A COMMIT that fails can leave the transaction open, so it is rolled back to free the
  // connection for later writes.
  if (own && !Exec(created ? "COMMIT" : "ROLLBACK") && created) Exec("ROLLBACK");
}

// Both statements belong to the store's connection, so they must go before it closes; finalizing
// null does nothing.
SaveFileAnalytics::~SaveFileAnalytics() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(prune_);
}

bool SaveFileAnalytics::Exec(const char* sql) const {
  if (!db_) return false;
  char* error = nullptr;
  const bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) spdlog::warn("analytics: {}: {}", sql, error ? error : "unknown error");
  sqlite3_free(error);
  return ok;
}

void SaveFileAnalytics::GameStarted(const std::string& level) {
  Record(kGameStarted, StartedPayload(level));
}

void SaveFileAnalytics::GameFinished(bool completed, int score, std::optional<std::string> level,
                                     std::optional<nlohmann::json> extra) {
  Record(kGameFinished, FinishedPayload(completed, score, level, extra));
}

void SaveFileAnalytics::Record(const std::string& report, const nlohmann::json& payload) {
  // The listener hears every report the game sent, queued or not.
  if (!Append(report, payload) && db_) {
    spdlog::warn("analytics: report '{}' was not queued: {}", report, sqlite3_errmsg(db_));
  }
  Notify(report, payload);
}

bool SaveFileAnalytics::Append(const std::string& report, const nlohmann::json& payload) {
  if (!db_) return false;
  // Compiles a statement on first use and keeps it for later reports; a failure leaves null, so
  // the next report tries again.
  const auto prepare = [this](sqlite3_stmt*& stmt, const char* sql) {
    if (!stmt && sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
    }
    return stmt != nullptr;
  };
  if (!prepare(insert_,
               "INSERT INTO analytics_queue (created_at, report, payload) VALUES "
               "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2)") ||
      // Everything from the (capacity + 1)-th newest report back goes.
      !prepare(prune_,
               "DELETE FROM analytics_queue WHERE id <= "
               "(SELECT id FROM analytics_queue ORDER BY id DESC LIMIT 1 OFFSET ?1)"))
    return false;
  // The report, the pruning and the dropped count change together or not at all.
  const bool inTransaction = sqlite3_get_autocommit(db_) == 0;
  if (!inTransaction && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  // Ends only a transaction opened here; inside a caller's, it just passes the result through.
  const auto finish = [&](bool ok) {
    if (!inTransaction) sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  };

  // Invalid UTF-8 in a level name or an extra must not make dump() throw.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  sqlite3_bind_text64(insert_, 1, report.data(), report.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_text64(insert_, 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  const int inserted = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  if (inserted != SQLITE_DONE) return finish(false);

  // With capacity 3 and ids 1 to 4, offset 3 finds id 1, and the rows up to it go. With three rows
  // or fewer the subquery is NULL and nothing matches.
  sqlite3_bind_int64(prune_, 1, sqlite3_int64(capacity_));
  const int pruned = sqlite3_step(prune_);
  sqlite3_reset(prune_);
  if (pruned != SQLITE_DONE) return finish(false);
  // Read before the next write replaces the count. It is usually 1 once the queue is full, but a
  // save of 1000 reports opened with capacity 100 drops 1001 - 100 = 901 at the first append.
  if (const int dropped = sqlite3_changes(db_); dropped > 0) {
    if (!toldFull_) {
      spdlog::info("analytics: the report queue is full ({} reports); the oldest are dropped from now on", capacity_);
      toldFull_ = true;
    }
    sqlite3_stmt* count = nullptr;
    // Creates the counter at the first drop and adds to it afterwards: 901 stored and 1 more gives
    // 902.
    bool ok = sqlite3_prepare_v2(db_,
                                 "INSERT INTO analytics_state (name, value) VALUES ('dropped', ?1) "
                                 "ON CONFLICT(name) DO UPDATE SET value = value + excluded.value",
                                 -1, &count, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(count, 1, dropped);
      ok = sqlite3_step(count) == SQLITE_DONE;
    }
    sqlite3_finalize(count);
    if (!ok) return finish(false);
  }
  return finish(true);
}

// Expects sql to select id, created_at, report and payload in that order, with the row limit as
// ?1. If stepping fails midway, the rows read so far are still returned.
std::vector<QueuedReport> SaveFileAnalytics::Read(const char* sql, std::int64_t limit) const {
  std::vector<QueuedReport> out;
  if (!db_) return out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    spdlog::warn("analytics: cannot read the report queue: {}", sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3_bind_int64(stmt, 1, limit);
  const auto text = [stmt](int column) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(value ? value : "");
  };
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    QueuedReport row{sqlite3_column_int64(stmt, 0), text(1), text(2), nullptr};
    // Parsing without exceptions marks bad text as discarded; the row is kept with a null payload,
    // so its id still counts when Flush removes a batch.
    row.payload = nlohmann::json::parse(text(3), nullptr, /*allow_exceptions=*/false);
    if (row.payload.is_discarded()) {
      spdlog::warn("analytics: queued report {} has a payload that is not JSON", row.id);
      row.payload = nullptr;
    }
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    spdlog::warn("analytics: reading the report queue stopped early: {}", sqlite3_errmsg(db_));
  }
  sqlite3_finalize(stmt);
  return out;
}

std::vector<QueuedReport> SaveFileAnalytics::Pending() const {
  // A negative LIMIT is no limit.
  return Read("SELECT id, created_at, report, payload FROM analytics_queue ORDER BY id LIMIT ?1", -1);
}

std::int64_t SaveFileAnalytics::Dropped() const {
  if (!db_) return 0;
  sqlite3_stmt* stmt = nullptr;
  std::int64_t dropped = 0;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM analytics_state WHERE name = 'dropped'", -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    dropped = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return dropped;
}

// The count is taken before the delete. If the transaction cannot begin, as when one is already
// open, nothing is removed and 0 is returned.
size_t SaveFileAnalytics::Clear() {
  const size_t queued = Pending().size();
  if (!Exec("BEGIN IMMEDIATE")) return 0;
  const bool ok = Exec("DELETE FROM analytics_queue") && Exec("DELETE FROM analytics_state WHERE name = 'dropped'");
  Exec(ok ? "COMMIT" : "ROLLBACK");
  return ok ? queued : 0;
}

size_t SaveFileAnalytics::Flush(AnalyticsSink& sink, size_t maxBatch) {
  if (maxBatch == 0) return 0;
  // The cap keeps the cast positive: a huge maxBatch turned negative would mean no limit.
  const std::vector<QueuedReport> batch =
      Read("SELECT id, created_at, report, payload FROM analytics_queue ORDER BY id LIMIT ?1",
           std::int64_t(std::min<size_t>(maxBatch, size_t{1} << 30)));
  if (batch.empty()) return 0;
  // A sink claiming more than it was given must not index past the batch.
  const size_t delivered = std::min(sink.Send(batch), batch.size());
  if (delivered == 0) return 0;
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db_, "DELETE FROM analytics_queue WHERE id <= ?1", -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    // The batch is in id order, so the last delivered id marks the whole delivered front: ids 5,
    // 6, 7, 9 with three delivered remove up to 7 and leave 9. Reports queued during Send have
    // higher ids and stay.
    sqlite3_bind_int64(stmt, 1, batch[delivered - 1].id);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  if (!ok) {
    // They were delivered; kept, they would only be sent twice, never lost.
    spdlog::warn("analytics: delivered reports could not be taken off the queue: {}", sqlite3_errmsg(db_));
    return 0;
  }
  return delivered;
}

void RecordingAnalytics::GameStarted(const std::string& level) {
  Record(kGameStarted, StartedPayload(level));
}

void RecordingAnalytics::GameFinished(bool completed, int score, std::optional<std::string> level,
                                      std::optional<nlohmann::json> extra) {
  Record(kGameFinished, FinishedPayload(completed, score, level, extra));
}

// Stored first, so a listener already finds the report in the list.
void RecordingAnalytics::Record(const std::string& report, const nlohmann::json& payload) {
  reports.push_back({report, payload});
  Notify(report, payload);
}

}  // namespace platform
