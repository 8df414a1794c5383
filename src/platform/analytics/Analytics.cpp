#include "platform/analytics/Analytics.h"

#include <sqlite3.h>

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

SaveFileAnalytics::SaveFileAnalytics(SaveStore& store) : db_(store.Handle()) {
  if (!db_) {
    spdlog::warn("analytics: the save store has no database; reports will not be queued");
    return;
  }
  char* error = nullptr;
  if (sqlite3_exec(db_,
                   "CREATE TABLE IF NOT EXISTS analytics_queue ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, "
                   "report TEXT NOT NULL, payload TEXT NOT NULL)",
                   nullptr, nullptr, &error) != SQLITE_OK) {
    spdlog::warn("analytics: cannot create the report queue: {}", error ? error : "unknown error");
  }
  sqlite3_free(error);
}

SaveFileAnalytics::~SaveFileAnalytics() { sqlite3_finalize(insert_); }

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
  if (!insert_ &&
      sqlite3_prepare_v2(db_,
                         "INSERT INTO analytics_queue (created_at, report, payload) VALUES "
                         "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2)",
                         -1, &insert_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    return false;
  }
  // Invalid UTF-8 in a level name or an extra must not make dump() throw.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  sqlite3_bind_text64(insert_, 1, report.data(), report.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_text64(insert_, 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  return rc == SQLITE_DONE;
}

std::vector<QueuedReport> SaveFileAnalytics::Pending() const {
  std::vector<QueuedReport> out;
  if (!db_) return out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT id, created_at, report, payload FROM analytics_queue ORDER BY id",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    spdlog::warn("analytics: cannot read the report queue: {}", sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return out;
  }
  const auto text = [stmt](int column) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(value ? value : "");
  };
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    QueuedReport row{sqlite3_column_int64(stmt, 0), text(1), text(2), nullptr};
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

void RecordingAnalytics::GameStarted(const std::string& level) {
  Record(kGameStarted, StartedPayload(level));
}

void RecordingAnalytics::GameFinished(bool completed, int score, std::optional<std::string> level,
                                      std::optional<nlohmann::json> extra) {
  Record(kGameFinished, FinishedPayload(completed, score, level, extra));
}

void RecordingAnalytics::Record(const std::string& report, const nlohmann::json& payload) {
  reports.push_back({report, payload});
  Notify(report, payload);
}

}  // namespace platform
