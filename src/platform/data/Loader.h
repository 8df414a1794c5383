#pragma once
// Builds scene objects from the JSON level data. Every error names the file, the JSON path of
// the bad value and what was expected, and stops the load: nothing of a failed load stays.
//
// An object: { "name", "tag", "layer", "active", "position", "rotation", "scale",
//              "components": [ { "type": "...", field: value } ], "children": [ ... ] }
// An instance of a template: { "template": "obstacle", "name"?, "position"?, ...,
//              "set": { "Obstacle": { "minNumber": 4 }, "Label/Text": { ... } }, "children"? }
// A reference: { "ref": "path" } with an optional "component": "Type"; a path is "." (this
// object), "Child/Grandchild" (below it), "../Sibling" (up first) or "/Root/Child" (from the
// file's roots). A template: { "template": "minion" } (templates/minion.json) or
// { "template": "levels/level_01" } (a path under the data folder, without ".json").

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/data/TemplateRef.h"
#include "platform/scene/Scene.h"

namespace platform {

/// The most objects one load may make, counting every object its templates bring.
inline constexpr size_t kMaxObjectsPerLoad = 100000;

struct LoadResult {
  bool ok = true;
  std::string error;
  /// Values the load changed to keep the game sane (a count clamped to its limit), each naming
  /// the file and the JSON path; also logged. `inkmarch validate` lists them.
  std::vector<std::string> warnings;
  explicit operator bool() const { return ok; }
  static LoadResult Fail(std::string message) { return {false, std::move(message), {}}; }
};

/// A data file as a load read it: the name it was asked by, where that led, its bytes.
struct LoadedFile {
  std::string relative;
  std::string real;
  std::string text;
};

class DataLoader {
 public:
  DataLoader(Scene& scene, std::filesystem::path dataDir);
  ~DataLoader();
  DataLoader(const DataLoader&) = delete;
  DataLoader& operator=(const DataLoader&) = delete;

  /// Loads every object of a scene file (e.g. "scene.json") as live objects.
  LoadResult LoadScene(std::string_view file, std::vector<GameObject*>* roots = nullptr);
  /// Loads a scene description that is already parsed (fixtures in tests); fileLabel names it in errors.
  LoadResult LoadSceneJson(const Json& doc, std::string_view fileLabel, std::vector<GameObject*>* roots = nullptr);
  /// The template of that name, loaded on first use and kept while the scene lives.
  GameObject* Template(std::string_view name, std::string* error);
  /// Registers a template made in code (tests), found by name like a loaded one.
  void AddTemplate(std::string name, GameObject& templateRoot);
  /// Reads a JSON file under the data folder; false with a message naming the file.
  bool ReadJson(std::string_view relativeFile, Json& out, std::string* error) const;

  const std::filesystem::path& dataDir() const { return dataDir_; }
  /// Loads layer names from layers.json ({"Minion": 8, ...}) if the data folder has one.
  LoadResult LoadLayers();

 private:
  class Session;
  class Builder;
  /// A JSON file under the data folder as parsed, shared with every load that reads the same bytes.
  std::shared_ptr<const Json> ReadParsed(std::string_view relativeFile, std::string* error) const;
  LoadResult LoadSceneJsonUnchecked(const Json& doc, std::string_view fileLabel, std::vector<GameObject*>* roots);
  GameObject* TemplateUnchecked(std::string_view name, std::string* error);
  // The outermost of nested loads (a scene's templates load inside it) starts the object budget
  // and collects the warnings.
  bool BeginLoad();
  void EndLoad(bool outermost, LoadResult& result);
  // Every file read while templates are built is noted for each of them, so that a later load
  // can tell the template would be built from the same bytes again.
  void Note(const std::string& relative, const std::filesystem::path& real, const std::string& text) const;
  // A file under the data folder (ResolveInside), its bytes read or, when its stamp is the one
  // they were read with, as kept.
  bool ReadData(const std::filesystem::path& relative, std::filesystem::path& real, std::string& text,
                std::string& error) const;
  std::shared_ptr<TemplateBuilder> Defer(const std::string& name);
  GameObject* BuildDeferred(const std::string& name, std::string* error);
  Scene* scene_;
  std::filesystem::path dataDir_;
  std::unordered_map<std::string, ObjectRef> templates_;
  std::vector<std::string> loading_;  // template names being loaded, to catch cycles
  int loadsOpen_ = 0;
  size_t objectBudget_ = kMaxObjectsPerLoad;
  std::vector<std::string> warnings_;
  std::shared_ptr<Builder> builder_;
  mutable std::vector<std::vector<LoadedFile>> reading_;  // one list per template being built
  std::unordered_map<std::string, std::vector<LoadedFile>> readFor_;  // what each built template read
  std::unordered_map<std::string, LoadedFile> checked_;  // files this load compared, as they are now
  // The data folder's real path, looked up once per load: a load reads its files from one place.
  std::filesystem::path realDataDir_;
  bool quiet_ = false;  // a deferred build: its warnings were reported by the load that checked it
};

/// How long a data file must have stood still before a load keeps its bytes by its stamp (its
/// size, place and change times) and reads it no more while the stamp stays: 2 s, well past the
/// clock step of any file system. Tests shorten it.
void SetDataFileSettleTime(std::chrono::nanoseconds settle);

/// Whether name is a safe template name or asset path under the data folder: parts of letters,
/// digits, '_', '-' and '.' joined by '/', none of them empty, "." or "..".
bool IsSafeTemplateName(std::string_view name);

}  // namespace platform
