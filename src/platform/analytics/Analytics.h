#pragma once
// The publisher analytics SDK as the game sees it: two reports per run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class SaveStore;

class Analytics {
 public:
  virtual ~Analytics();

  virtual void GameStarted(const std::string& level) = 0;
  virtual void GameFinished(bool completed, int score, std::optional<std::string> level = {},
                            std::optional<nlohmann::json> extra = {}) = 0;

  /// Called by every backend after it has recorded a report (e.g. for a headless event trace).
  std::function<void(const std::string& report, const nlohmann::json& payload)> onReport;

  static constexpr const char* kGameStarted = "game_started";
  static constexpr const char* kGameFinished = "game_finished";

  /// {"level": level}
  static nlohmann::json StartedPayload(const std::string& level);
  /// {"completed", "score"}, plus "level" and "extra" when given.
  static nlohmann::json FinishedPayload(bool completed, int score,
                                        const std::optional<std::string>& level,
                                        const std::optional<nlohmann::json>& extra);

 protected:
  void Notify(const std::string& report, const nlohmann::json& payload) const;
};

struct QueuedReport {
  std::int64_t id = 0;
  std::string createdAt;  ///< ISO-8601 UTC, e.g. 2026-12-23T01:02:03.456Z
  std::string report;
  nlohmann::json payload;  ///< null when the stored text is not JSON
};

/// Where queued reports go: a network sender implements this. It is handed the oldest queued
/// reports, oldest first, and says how many of them, from the first on, it has delivered.
class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  /// Returns how many reports of batch, from its start, were delivered (0 when none could be,
  /// e.g. offline); those leave the queue, the rest wait for the next flush.
  virtual size_t Send(const std::vector<QueuedReport>& batch) = 0;
};

/// Queues each report in the save file (table analytics_queue) for a later upload. The queue is
/// bounded like an SDK's offline queue: past its capacity the oldest reports are dropped, and
/// the number dropped is kept in the file. The store must outlive this object.
class SaveFileAnalytics final : public Analytics {
 public:
  /// Two reports a run: a thousand is five hundred runs without a sender.
  static constexpr size_t kDefaultCapacity = 1000;

  explicit SaveFileAnalytics(SaveStore& store, size_t capacity = kDefaultCapacity);
  ~SaveFileAnalytics() override;
  SaveFileAnalytics(const SaveFileAnalytics&) = delete;
  SaveFileAnalytics& operator=(const SaveFileAnalytics&) = delete;

  void GameStarted(const std::string& level) override;
  void GameFinished(bool completed, int score, std::optional<std::string> level = {},
                    std::optional<nlohmann::json> extra = {}) override;

  /// Every queued report, oldest first.
  std::vector<QueuedReport> Pending() const;
  /// Reports dropped from the front of a full queue since the queue was last cleared.
  std::int64_t Dropped() const;
  /// Empties the queue and sets the dropped count back to 0; returns how many were queued.
  size_t Clear();
  /// Hands up to maxBatch of the oldest reports to sink and removes the ones it delivered;
  /// returns that number.
  size_t Flush(AnalyticsSink& sink, size_t maxBatch = 100);

  size_t capacity() const { return capacity_; }

 private:
  void Record(const std::string& report, const nlohmann::json& payload);
  bool Append(const std::string& report, const nlohmann::json& payload);
  bool Exec(const char* sql) const;
  std::vector<QueuedReport> Read(const char* sql, std::int64_t limit) const;

  sqlite3* db_;
  size_t capacity_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* prune_ = nullptr;
  bool toldFull_ = false;
};

struct RecordedReport {
  std::string report;
  nlohmann::json payload;
};

/// Keeps every report in memory, in the order sent.
class RecordingAnalytics final : public Analytics {
 public:
  void GameStarted(const std::string& level) override;
  void GameFinished(bool completed, int score, std::optional<std::string> level = {},
                    std::optional<nlohmann::json> extra = {}) override;

  std::vector<RecordedReport> reports;

 private:
  void Record(const std::string& report, const nlohmann::json& payload);
};

}  // namespace platform
