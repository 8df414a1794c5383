// libFuzzer target: the replay reader, playback of every replay it accepts, and the round trip
// through the writer.

#include <spdlog/spdlog.h>

#include "FuzzCases.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzzing::PlayReplay({bytes, size}, nullptr);
  return 0;
}
