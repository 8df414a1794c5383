// `inkmarch analytics`: what the save file's report queue holds, as a table or JSON, and clearing it.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "platform/analytics/Analytics.h"
#include "platform/store/SaveStore.h"

namespace inkmarch {

namespace {

// Registers a subcommand whose callback runs after parsing and stores its result as the exit code.
// The callback settles on a path, returns early when no file is there, and otherwise opens the
// store and lays a queue over it. The queue is printed first and cleared only afterwards, so the
// output still holds what the clearing removes. Results go to stdout; errors and the clearing
// notice go to stderr, which keeps the JSON parseable.
struct AnalyticsOptions {
  std::string savePath;
  bool json = false;
  bool clear = false;
};

nlohmann::json AsJson(const platform::SaveFileAnalytics& queue) {
  nlohmann::json reports = nlohmann::json::array();
  for (const platform::QueuedReport& r : queue.Pending())
    reports.push_back({{"id", r.id}, {"createdAt", r.createdAt}, {"report", r.report}, {"payload", r.payload}});
  return {{"queued", std::move(reports)}, {"dropped", queue.Dropped()}, {"capacity", queue.capacity()}};
}

void PrintTable(const platform::SaveFileAnalytics& queue, const std::filesystem::path& file) {
  const auto pending = queue.Pending();
  std::printf("analytics: %zu of at most %zu reports queued in %s; %lld dropped when the queue was full\n",
              pending.size(), queue.capacity(), file.string().c_str(), static_cast<long long>(queue.Dropped()));
  for (const platform::QueuedReport& r : pending) {
    // Indent -1 keeps each payload on one row. The replace handler substitutes invalid UTF-8,
    // where the default handler would throw and end the listing.
    const std::string payload = r.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%6lld  %s  %-14s %s\n", static_cast<long long>(r.id), r.createdAt.c_str(), r.report.c_str(),
                payload.c_str());
  }
}

// Returns 0 also when there is no save file, and 1 when the store cannot be opened or reports
// remain after clearing.
int RunAnalytics(const AnalyticsOptions& o) {
  const std::filesystem::path file = o.savePath.empty() ? platform::SaveStore::DefaultPath() : std::filesystem::path(o.savePath);
  std::error_code ec;
  // Looking must not make a save file where there was none.
  if (file.empty() || !std::filesystem::exists(file, ec)) {
    // Same three keys as AsJson, so a script reads one shape whether or not the file exists;
    // change both together.
    if (o.json)
      std::printf("%s\n", nlohmann::json({{"queued", nlohmann::json::array()},
                                          {"dropped", 0},
                                          {"capacity", platform::SaveFileAnalytics::kDefaultCapacity}})
                               .dump(2)
                               .c_str());
    else
      std::printf("analytics: no save file at %s; nothing is queued\n", file.string().c_str());
    return 0;
  }
  const std::unique_ptr<platform::SaveStore> store = platform::SaveStore::Open(file);
  // Open reports failure through an empty Path, so this must be checked before the queue uses the
  // store.
  if (store->Path().empty()) {
    std::fprintf(stderr, "analytics: cannot open the save file %s\n", file.string().c_str());
    return 1;
  }
  platform::SaveFileAnalytics queue(*store);
  if (o.json)
    std::printf("%s\n", AsJson(queue).dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  else
    PrintTable(queue, file);
  if (o.clear) {
    // What was shown above is what goes: the output is the export.
    std::fflush(stdout);
    const size_t cleared = queue.Clear();
    // Success is judged by reading the queue again, not by the count from Clear; a queue that was
    // already empty passes too.
    if (!queue.Pending().empty()) {
      std::fprintf(stderr, "analytics: the queue could not be cleared\n");
      return 1;
    }
    std::fprintf(stderr, "analytics: cleared %zu queued reports and the dropped count\n", cleared);
  }
  return 0;
}

}  // namespace

void AddAnalyticsCommand(CLI::App& app, int& exitCode) {
  // Parsing writes into these options after this function has returned; the callback's shared_ptr
  // copy keeps them alive until then.
  auto o = std::make_shared<AnalyticsOptions>();
  CLI::App* cmd = app.add_subcommand("analytics", "Show the analytics reports queued in the save file, or clear them");
  cmd->add_option("--save", o->savePath, "Save file (default: the player's save file)");
  cmd->add_flag("--json", o->json, "Print the queue as JSON (an export) instead of a table");
  cmd->add_flag("--clear", o->clear, "After printing, empty the queue and set the dropped count to 0");
  // exitCode is held by reference, so the caller's variable must outlive parsing.
  cmd->callback([o, &exitCode] { exitCode = RunAnalytics(*o); });
}

}  // namespace inkmarch
