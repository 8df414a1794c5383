/*
 * Checks two analytics back ends, one that queues reports in a save file and one that keeps them
 * in memory. GameStarted and GameFinished calls go in, and the tests compare what Pending, reports
 * and the onReport listener give back with the expected names and JSON payloads. The queue tests
 * go on to reopen the file, make a write fail, fill the queue past its limit and flush batches
 * into a sink. The queue works on a SaveStore it is handed, so the store is declared first and
 * outlives it.
 */
#include "platform/analytics/Analytics.h"

#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/store/SaveStore.h"
#include "store/TempDir.h"

namespace {

using nlohmann::json;
using platform::RecordedReport;

TEST(SaveFileAnalytics, QueuedReportsSurviveReopeningTheSaveFile) {
  testing_support::TempDir tmp;
  const auto file = tmp.path() / "save.db";
  // Pasted into SQL text, this name would close its string literal and start a second statement;
  // it has to come back from the queue character for character.
  const std::string hostileLevel = "3'); DROP TABLE analytics_queue; --";
  std::vector<RecordedReport> heard;
  {
    // The block ends this store and its analytics before the file is opened again, so the reports
    // read below cannot come from objects still in memory.
    auto store = platform::SaveStore::Open(file);
    platform::SaveFileAnalytics analytics(*store);
    analytics.onReport = [&heard](const std::string& report, const json& payload) {
      heard.push_back({report, payload});
    };
    analytics.GameStarted("0");
    analytics.GameFinished(true, 0);
    analytics.GameFinished(false, 12, hostileLevel, json{{"boss", "inkling"}});
  }
  // Optional arguments that were not passed leave no key behind: the second report has neither
  // level nor extra, while the third has both.
  const std::vector<RecordedReport> expected = {
      {"game_started", {{"level", "0"}}},
      {"game_finished", {{"completed", true}, {"score", 0}}},
      {"game_finished",
       {{"completed", false},
        {"score", 12},
        {"level", hostileLevel},
        {"extra", {{"boss", "inkling"}}}}},
  };

  auto store = platform::SaveStore::Open(file);
  const auto pending = platform::SaveFileAnalytics(*store).Pending();
  ASSERT_EQ(pending.size(), expected.size());
  // regex_match has to cover the whole text, so a missing millisecond part, another zone suffix or
  // trailing characters would fail.
  const std::regex isoUtc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pending[i].report, expected[i].report);
    EXPECT_EQ(pending[i].payload, expected[i].payload);
    EXPECT_TRUE(std::regex_match(pending[i].createdAt, isoUtc)) << pending[i].createdAt;
    if (i > 0) {
      EXPECT_GT(pending[i].id, pending[i - 1].id);
    }
    // at() throws if the listener heard fewer reports than were queued, so the test fails instead
    // of reading past the end.
    EXPECT_EQ(heard.at(i).report, expected[i].report);
    EXPECT_EQ(heard.at(i).payload, expected[i].payload);
  }
}

TEST(SaveFileAnalytics, FailedWriteIsSwallowedAndStillHeard) {
  auto store = platform::SaveStore::InMemory();
  platform::SaveFileAnalytics analytics(*store);
  // With query_only on, SQLite refuses writes on this connection but still answers reads, so the
  // report cannot be stored while Pending() still works. It is set after the analytics is built,
  // so construction is not affected.
  ASSERT_EQ(sqlite3_exec(store->Handle(), "PRAGMA query_only = ON", nullptr, nullptr, nullptr),
            SQLITE_OK);
  int heard = 0;
  analytics.onReport = [&heard](const std::string&, const json&) { ++heard; };
  EXPECT_NO_THROW(analytics.GameStarted("1"));
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(analytics.Pending().empty());
}

TEST(RecordingAnalytics, RecordsEveryReportInOrderAndTellsTheListener) {
  platform::RecordingAnalytics analytics;
  std::vector<std::string> heard;
  analytics.onReport = [&heard](const std::string& report, const json& payload) {
    heard.push_back(report + " " + payload.dump());
  };
  analytics.GameStarted("7");
  analytics.GameFinished(false, 0);
  analytics.GameStarted("8");

  ASSERT_EQ(analytics.reports.size(), 3u);
  EXPECT_EQ(analytics.reports[0].report, "game_started");
  EXPECT_EQ(analytics.reports[0].payload, json({{"level", "7"}}));
  EXPECT_EQ(analytics.reports[1].report, "game_finished");
  EXPECT_EQ(analytics.reports[1].payload, json({{"completed", false}, {"score", 0}}));
  EXPECT_EQ(analytics.reports[2].payload, json({{"level", "8"}}));
  // nlohmann's json keeps object keys sorted, so dump() puts "completed" before "score" whatever
  // order they were added in, and the texts can be compared exactly.
  EXPECT_EQ(heard, (std::vector<std::string>{R"(game_started {"level":"7"})",
                                             R"(game_finished {"completed":false,"score":0})",
                                             R"(game_started {"level":"8"})"}));
}

// Reduces queued reports to their levels in queue order; a payload without a level shows up as "?"
// rather than throwing.
std::vector<std::string> Levels(const std::vector<platform::QueuedReport>& queued) {
  std::vector<std::string> out;
  for (const auto& r : queued) out.push_back(r.payload.value("level", "?"));
  return out;
}

TEST(SaveFileAnalytics, AFullQueueDropsTheOldestAndKeepsCountAcrossReopening) {
  testing_support::TempDir tmp;
  const auto file = tmp.path() / "save.db";
  {
    auto store = platform::SaveStore::Open(file);
    // With room for 3, the five reports 0 to 4 leave 2, 3 and 4 queued and count two as dropped.
    platform::SaveFileAnalytics analytics(*store, 3);
    for (int i = 0; i < 5; ++i) analytics.GameStarted(std::to_string(i));
    EXPECT_EQ(Levels(analytics.Pending()), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(analytics.Dropped(), 2);
  }
  auto store = platform::SaveStore::Open(file);
  platform::SaveFileAnalytics analytics(*store, 3);
  EXPECT_EQ(analytics.Dropped(), 2) << "kept in the save file";
  // The queue is already full from the file, so this report pushes out "2" and the count goes from
  // 2 to 3.
  analytics.GameStarted("5");
  EXPECT_EQ(Levels(analytics.Pending()), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(analytics.Dropped(), 3);

  // Clear returns how many reports it removed and also sets the dropped count back to zero.
  EXPECT_EQ(analytics.Clear(), 3u);
  EXPECT_TRUE(analytics.Pending().empty());
  EXPECT_EQ(analytics.Dropped(), 0);
}

// A sender that delivers the first `accept` reports of each batch it is handed.
struct PartialSink final : platform::AnalyticsSink {
  // Send returns this as it stands, without comparing it with the batch size, so a test can
  // overstate a delivery.
  size_t accept = 0;
  std::vector<std::vector<std::string>> batches;
  size_t Send(const std::vector<platform::QueuedReport>& batch) override {
    batches.push_back(Levels(batch));
    return accept;
  }
};

TEST(SaveFileAnalytics, FlushTakesOffTheQueueOnlyWhatTheSinkDelivered) {
  auto store = platform::SaveStore::InMemory();
  platform::SaveFileAnalytics analytics(*store);
  for (int i = 0; i < 5; ++i) analytics.GameStarted(std::to_string(i));
  PartialSink sink;
  // Nothing was accepted, so 0, 1 and 2 stay queued and the next flush offers the same batch
  // again.
  EXPECT_EQ(analytics.Flush(sink, 3), 0u) << "offline";
  sink.accept = 2;
  // Reports 0 and 1 leave the queue; 2 was refused and leads the next batch, ahead of 3 and 4.
  EXPECT_EQ(analytics.Flush(sink, 3), 2u);
  sink.accept = 99;  // claims more than it was given
  // The claim of 99 is held to the three reports in the batch, which empties the queue.
  EXPECT_EQ(analytics.Flush(sink, 3), 3u);
  EXPECT_EQ(analytics.Flush(sink, 3), 0u);
  const std::vector<std::vector<std::string>> expected{{"0", "1", "2"}, {"0", "1", "2"}, {"2", "3", "4"}};
  EXPECT_EQ(sink.batches, expected) << "an empty queue hands nothing to the sink";
  EXPECT_TRUE(analytics.Pending().empty());
  // Delivered reports do not count as dropped.
  EXPECT_EQ(analytics.Dropped(), 0);
}

}  // namespace
