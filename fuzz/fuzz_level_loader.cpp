// libFuzzer target: level data (a scene file, or anything standing in for a level file) loaded
// into a scene with every game type registered, then played briefly.

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>

#include "FuzzCases.h"

namespace {
std::unique_ptr<fuzzing::DataCopy> data;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  data = std::make_unique<fuzzing::DataCopy>();
  if (!data->ok()) std::abort();
  std::atexit([] { data.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzzing::LoadLevelData({bytes, size}, *data);
  return 0;
}
