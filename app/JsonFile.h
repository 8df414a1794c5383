#pragma once
// Reads a JSON file given on the command line (scripts, replays): errors start with its name.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace inkmarch {

inline bool ReadJsonFile(const std::filesystem::path& file, nlohmann::json& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file.string() + ": cannot be read";
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  out = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) {
    error = file.string() + ": not valid JSON";
    return false;
  }
  return true;
}

}  // namespace inkmarch
