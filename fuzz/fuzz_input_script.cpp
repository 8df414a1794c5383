// libFuzzer target: the input script reader, and the player on every script it accepts.

#include <spdlog/spdlog.h>

#include "FuzzCases.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzzing::PlayInputScript({bytes, size}, nullptr);
  return 0;
}
