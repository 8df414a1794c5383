#pragma once
// The event trace of a run: one JSON object per event, with the frame and the time, for tests,
// designers debugging a level and replays (two runs compare by the trace's hash).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

class Trace {
 public:
  using Json = nlohmann::json;

  /// Where frame numbers and times come from (the scene's clock).
  void SetClock(std::function<uint64_t()> frame, std::function<double()> seconds);
  /// Records an event: {"f": frame, "t": seconds, "ev": name, ...fields}.
  void Event(std::string_view name, Json fields = Json::object());
  /// The same with one whole-number field, {"f", "t", "ev": name, key: value}, without building
  /// the fields first.
  void Event(std::string_view name, std::string_view key, int64_t value);

  const std::vector<Json>& events() const {
    Settle();
    return events_;
  }
  size_t Count(std::string_view name) const;
  /// Events of that name, in order.
  std::vector<Json> Named(std::string_view name) const;
  /// One JSON line per event.
  std::string ToJsonLines() const;
  /// FNV-1a of the JSON lines: equal traces, equal hashes.
  uint64_t Hash() const;
  void Clear() {
    pending_.clear();
    events_.clear();
  }
  /// Room for this many more events kept before the trace is next read, touched, so that a
  /// burst of them (a crowd's front at a gate) neither moves the list nor meets fresh pages.
  void KeepRoom(size_t events);
  /// Called for each event as it is recorded (streaming to a file, printing).
  std::function<void(const Json&)> onEvent;
  /// Off for long interactive sessions: events then only go to onEvent, nothing piles up.
  bool keepEvents = true;

 private:
  // An event nobody is told of at once keeps its parts until the trace is read: a gate's burst
  // records hundreds in one step, and each built object is half a dozen allocations.
  struct Pending {
    std::string name;
    Json fields;
    std::string key;  // the one whole-number field, when fields was not built
    int64_t value = 0;
    bool keyed = false;
    uint64_t frame = 0;
    double seconds = 0.0;
  };
  static Json Build(Pending&& p);
  void Settle() const;

  std::function<uint64_t()> frame_;
  std::function<double()> seconds_;
  mutable std::vector<Pending> pending_;
  mutable std::vector<Json> events_;
};

}  // namespace platform
