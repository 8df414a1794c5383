/*
 * Prepares a private copy of the game's data for a test, with the fixture levels added and the
 * scene file rewritten to list only the chosen ones.
 */
#pragma once
// A copy of the game's data whose level list is replaced by fixture levels from
// tests/data/validate (each "name" there is levels/<name>.json).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


namespace testing_support {

// Returns false when copying fails or when no GameManager component is there to take the list.
inline bool WriteDataWithLevels(const std::filesystem::path& dir, const std::vector<std::string>& levels) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(INKMARCH_DATA_DIR, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  for (const auto& entry : fs::directory_iterator(INKMARCH_TEST_DATA_DIR "/validate"))
    fs::copy_file(entry.path(), dir / "levels" / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
  if (ec) return false;

  nlohmann::json scene;
  std::ifstream(dir / "scene.json") >> scene;
  nlohmann::json list = nlohmann::json::array();
  // The name "base" becomes {"template": "levels/base"}, without the file extension.
  for (const std::string& name : levels) list.push_back({{"template", "levels/" + name}});
  bool found = false;
  for (auto& object : scene["objects"])
    if (object.contains("components"))
      for (auto& component : object["components"])
        if (component.value("type", "") == "GameManager") component["levels"] = list, found = true;
  // The reading stream above is already closed, so the file can be overwritten here.
  std::ofstream(dir / "scene.json") << scene.dump(1);
  return found;
}

}  // namespace testing_support
