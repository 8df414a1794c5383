#include "platform/trace/Trace.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::Trace;

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Replays and benchmarks compare runs by this number: it must be the hash of the lines a trace
// file holds, whatever the events carry (text outside ASCII, escapes, floats, nesting).
TEST(Trace, HashIsTheFnv1aOfTheJsonLines) {
  Trace trace;
  double now = 0.0;
  trace.SetClock([] { return uint64_t(7); }, [&now] { return now; });
  EXPECT_EQ(trace.Hash(), Fnv1a(""));
  trace.Event("spawn", {{"side", "player"}, {"x", -1.25}, {"n", 3}});
  now = 12.3456;
  trace.Event("label", {{"text", "Niveau 3 \u2013 \"Ch\u00e2teau\"\n\t\\"}, {"tiny", 1e-7}, {"big", 1e300}});
  trace.Event("gate", {{"copies", {1, 2, {{"deep", nullptr}}}}, {"ok", true}});
  trace.Event("bare");
  ASSERT_EQ(trace.events().size(), 4u);
  EXPECT_EQ(trace.Hash(), Fnv1a(trace.ToJsonLines()));
}

// Events wait to be built until the trace is read; they must read as if built at once, in the
// order recorded, whether streamed, kept or both.
TEST(Trace, EventsReadAsRecordedWhetherStreamedKeptOrBoth) {
  Trace trace;
  uint64_t frame = 7;
  double seconds = 0.1234;
  trace.SetClock([&] { return frame; }, [&] { return seconds; });
  std::vector<std::string> streamed;

  trace.Event("gate", "copies", 2);
  trace.Event("gate", Trace::Json{{"copies", 2}});
  frame = 8;
  seconds = 0.5;
  trace.Event("spawn", Trace::Json{{"side", "player"}, {"f", "mine"}});  // a field named like the frame wins
  trace.onEvent = [&](const Trace::Json& e) { streamed.push_back(e.dump()); };
  trace.Event("damage", "hp", -3);
  trace.onEvent = nullptr;
  frame = 9;
  trace.Event("won", Trace::Json(5));  // not an object: no fields
  trace.keepEvents = false;
  trace.Event("lost", "x", 1);  // nobody keeps or streams it

  EXPECT_EQ(trace.ToJsonLines(),
            "{\"copies\":2,\"ev\":\"gate\",\"f\":7,\"t\":0.123}\n"
            "{\"copies\":2,\"ev\":\"gate\",\"f\":7,\"t\":0.123}\n"
            "{\"ev\":\"spawn\",\"f\":\"mine\",\"side\":\"player\",\"t\":0.5}\n"
            "{\"ev\":\"damage\",\"f\":8,\"hp\":-3,\"t\":0.5}\n"
            "{\"ev\":\"won\",\"f\":9,\"t\":0.5}\n");
  ASSERT_EQ(streamed.size(), 1u);
  EXPECT_EQ(streamed[0], trace.events()[3].dump());
  EXPECT_EQ(trace.Count("gate"), 2u);

  Trace again;
  again.SetClock([&] { return frame; }, [&] { return seconds; });
  again.Event("gate", "copies", 2);
  EXPECT_NE(again.Hash(), trace.Hash());
  trace.Clear();
  EXPECT_TRUE(trace.events().empty());
}

}  // namespace
