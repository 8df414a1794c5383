#pragma once
// The publisher analytics SDK as the game sees it: two reports per run.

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

/// Queues each report in the save file (table analytics_queue) for a later upload.
/// The store must outlive this object.
class SaveFileAnalytics final : public Analytics {
 public:
  explicit SaveFileAnalytics(SaveStore& store);
  ~SaveFileAnalytics() override;
  SaveFileAnalytics(const SaveFileAnalytics&) = delete;
  SaveFileAnalytics& operator=(const SaveFileAnalytics&) = delete;

  void GameStarted(const std::string& level) override;
  void GameFinished(bool completed, int score, std::optional<std::string> level = {},
                    std::optional<nlohmann::json> extra = {}) override;

  /// Every queued report, oldest first.
  std::vector<QueuedReport> Pending() const;

 private:
  void Record(const std::string& report, const nlohmann::json& payload);
  bool Append(const std::string& report, const nlohmann::json& payload);

  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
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
