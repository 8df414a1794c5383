#include "platform/trace/Trace.h"

#include <cstdint>
#include <string>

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

}  // namespace
