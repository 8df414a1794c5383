/*
 * Turns JSON scene and template documents into game objects and keeps what it can reuse between
 * loads. Bytes pass from disk or a kept copy through the parser into a Session, which creates the
 * objects in one pass and sets their fields in a second. A component reference to a template can
 * come back into the loader, so nested loads share one object budget, one warning list and two
 * stacks that track the templates under construction. Process-wide stores guarded by mutexes hold
 * file bytes, parsed documents and records of past template builds. A template may be left unbuilt
 * while such a record still matches, and is then built on first use.
 */
#include "platform/data/Loader.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/data/FileAccess.h"

#include "platform/data/FieldTraits.h"
#include "platform/haptics/Ahap.h"

namespace platform {

namespace {
// Two seconds in nanoseconds. It is atomic because KnownFiles reads it without sharing a lock with
// SetDataFileSettleTime.
std::atomic<std::int64_t> settleNs{2'000'000'000};  // SetDataFileSettleTime
}  // namespace

// Takes effect at the next Settled check. Bytes already kept stay kept whatever the new value is.
void SetDataFileSettleTime(std::chrono::nanoseconds settle) { settleNs = std::int64_t(settle.count()); }

// Accepts slash-separated parts made of ASCII letters, digits, '_', '-' and '.', up to 200 bytes
// in all. The check works on text alone and does not touch the disk, and links are dealt with
// later by ResolveInside. Because a newline is refused, the Verdicts key (folder, newline, name)
// splits in one way only.
bool IsSafeTemplateName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '/' || name.back() == '/') return false;
  size_t partStart = 0;
  // Runs one step past the last character so that the final part is checked like the others. For
  // "a/../b" the slash at index 1 ends the part "a" and the slash at index 4 ends "..", which is
  // refused. "a//b" is refused for its empty part.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(partStart, i - partStart);
      if (part.empty() || part == "." || part == "..") return false;
      partStart = i + 1;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The root is at depth 0, so an object at depth 100 is still built and one at depth 101 is
// refused.
constexpr int kMaxObjectDepth = 100;
// Bounds the length of loading_, that is, how many template builds may be open inside one another.
constexpr size_t kMaxTemplateNesting = 32;

// The objects in a tree and the levels below its root, walked before a template is instanced
// so that instancing is paid for before it is made.
struct TreeSize {
  // Counts the root too, so a lone object measures as 1 object with height 0.
  size_t objects = 0;
  int height = 0;
};
// Walks with its own stack on the heap instead of recursing, so the height of the tree costs no
// call stack.
TreeSize Measure(const GameObject& root) {
  TreeSize size;
  std::vector<std::pair<const Transform*, int>> open{{&root.transform(), 0}};
  while (!open.empty()) {
    const auto [t, depth] = open.back();
    open.pop_back();
    ++size.objects;
    size.height = std::max(size.height, depth);
    for (const Transform* child : t->children()) open.emplace_back(child, depth + 1);
  }
  return size;
}

// A JSON path one step down, made in one allocation (every value a load reads gets one).
std::string Pointer(const std::string& base, std::string_view key) {
  std::string p;
  p.reserve(base.size() + 1 + key.size());
  p += base;
  p += '/';
  p += key;
  return p;
}
std::string Pointer(const std::string& base, size_t index) { return Pointer(base, std::to_string(index)); }
// The same into a string kept for the next value.
void PointerInto(std::string& out, const std::string& base, std::string_view key) {
  out.assign(base);
  out += '/';
  out += key;
}

// The array's length picks the form: 3 numbers are Euler angles, 4 are a quaternion. In every
// other case ok stays false and the identity returned is just a placeholder, so callers must test
// ok first.
Quat RotationFromJson(const Json& j, bool& ok) {
  ok = false;
  if (!j.is_array()) return IdentityRotation();
  float v[4];
  if (j.size() == 3 && detail::LoadFloats<3>(j, v)) {
    // Euler angles in degrees, applied about z, then x, then y (the usual order of level editors).
    const Quat qx = glm::angleAxis(glm::radians(v[0]), Vec3(1, 0, 0));
    const Quat qy = glm::angleAxis(glm::radians(v[1]), Vec3(0, 1, 0));
    const Quat qz = glm::angleAxis(glm::radians(v[2]), Vec3(0, 0, 1));
    ok = true;
    return qy * qx * qz;
  }
  if (j.size() == 4 && detail::LoadFloats<4>(j, v)) {
    // The file lists x, y, z, w while glm's constructor takes w first, hence v[3] in front.
    const Quat q(v[3], v[0], v[1], v[2]);
    // A quaternion of almost no length has no direction to normalize, and dividing by that length
    // would give NaN or wild values. Other lengths are accepted: [0, 0, 0, 2] becomes the identity
    // rotation.
    if (glm::length(q) < 1e-6f) return IdentityRotation();
    ok = true;
    return glm::normalize(q);
  }
  return IdentityRotation();
}

// Entries by a data file's real path, holding at most 4 MB of file bytes in all: a process that
// loads many data folders (the tests, the fuzzers) does not keep them all. An entry's text is the
// file's bytes; a file too large is not kept, and the whole store starts over once it is full.
template <class Entry>
class BoundedByPath {
 public:
  static constexpr size_t kMaxBytes = 4u << 20;

  // The pointer lasts until the next Keep, which may erase the entry or clear the map. There is no
  // lock in this class, so its owners hold their mutex until they have copied what they need.
  const Entry* Find(const std::string& path) const {
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
  }

  void Keep(const std::string& path, Entry entry) {
    // The old entry goes first, so its bytes are not counted twice. This also means that a new
    // version too large to keep still removes the outdated one.
    if (const auto it = files_.find(path); it != files_.end()) {
      bytes_ -= it->second.text.size();
      files_.erase(it);
    }
    if (entry.text.size() > kMaxBytes) return;
    // With 3 MB held, a 2 MB file would make 5 MB, so the store is emptied and then holds just
    // those 2 MB. Only file text is counted, not the keys or the documents parsed from it.
    if (bytes_ + entry.text.size() > kMaxBytes) {
      files_.clear();
      bytes_ = 0;
    }
    // The size must be added before the move below, which may leave entry.text empty.
    bytes_ += entry.text.size();
    files_[path] = std::move(entry);
  }

 private:
  std::unordered_map<std::string, Entry> files_;
  size_t bytes_ = 0;
};

// Data files as parsed, by real path. Every scene load reads the ten levels and the templates
// again (a reload after each level, every host of a process); the bytes are still read and
// compared each time, but the same bytes are parsed once. Bounded, so that a process that loads
// many data folders (the tests, the fuzzers) does not keep them all.
class ParsedFiles {
 public:
  static ParsedFiles& Shared() {
    static ParsedFiles shared;
    return shared;
  }

  /// The document parsed from exactly these bytes at that path, or null.
  std::shared_ptr<const Json> Find(const std::string& path, std::string_view text) {
    std::lock_guard lock(mutex_);
    const Entry* e = files_.Find(path);
    return e && e->text == text ? e->doc : nullptr;
  }

  void Keep(const std::string& path, std::string text, std::shared_ptr<const Json> doc) {
    std::lock_guard lock(mutex_);
    files_.Keep(path, Entry{std::move(text), std::move(doc)});
  }

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const Json> doc;
  };
  std::mutex mutex_;
  BoundedByPath<Entry> files_;
};

// Data files' bytes by real path, with the stamp each had when read: a load that finds a file
// with the same stamp takes the bytes kept instead of reading them again (every load looks at
// the ten levels and the templates). Only bytes that had settled are kept: a file changed within
// the last seconds before its read could change again within the file system's clock step and
// keep its stamp, so it is read each time until it has stood still.
class KnownFiles {
 public:
  static KnownFiles& Shared() {
    static KnownFiles shared;
    return shared;
  }

  // Copies the bytes out under the lock, since another thread's Keep may drop the entry right
  // after. An unknown stamp is a miss, because two unknown stamps would compare equal without
  // saying anything about the file.
  bool Find(const std::string& path, const FileStamp& stamp, std::string& text) {
    if (!stamp.known) return false;
    std::lock_guard lock(mutex_);
    const Entry* e = files_.Find(path);
    if (!e || !(e->stamp == stamp)) return false;
    text = e->text;
    return true;
  }

  void Keep(const std::string& path, const FileStamp& stamp, const std::string& text) {
    if (!stamp.known || !Settled(stamp)) return;
    std::lock_guard lock(mutex_);
    files_.Keep(path, Entry{stamp, text});
  }

 private:
  // Both times must be at least the settle time in the past. With the default two seconds and a
  // clock at 100 s the limit is 98 s: a file changed at 97 s is kept, one changed at 99 s is not.
  // A time in the future does not count as settled until the clock has passed it. If the clock
  // can't be read the answer is no, which costs another read but can't keep stale bytes.
  static bool Settled(const FileStamp& stamp) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const std::int64_t before = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - settleNs.load();
    return stamp.modifiedNs <= before && stamp.changedNs <= before;
  }
  struct Entry {
    FileStamp stamp;
    std::string text;
  };
  std::mutex mutex_;
  BoundedByPath<Entry> files_;
};

// What a template was built from, and what its build warned, for loads that can leave it
// unbuilt: the same files with the same bytes (and the same layer names) build it the same.
struct Verdict {
  std::vector<LoadedFile> files;
  std::vector<std::string> warnings;
  // Part of the comparison because a "layer" given by name is looked up while the template is
  // built: the same bytes under other layer names can give another layer or an error.
  std::array<std::string, 32> layers;
};

std::array<std::string, 32> LayerNamesNow() {
  std::array<std::string, 32> names;
  for (int i = 0; i < 32; ++i) names[size_t(i)] = std::string(LayerNames::Name(i));
  return names;
}

class Verdicts {
 public:
  static Verdicts& Shared() {
    static Verdicts shared;
    return shared;
  }

  // Hands out shared ownership, so a caller can go on comparing files after the lock is released
  // and even after the store has been cleared.
  std::shared_ptr<const Verdict> Find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = verdicts_.find(key);
    return it == verdicts_.end() ? nullptr : it->second;
  }

  void Keep(const std::string& key, std::shared_ptr<const Verdict> verdict) {
    size_t bytes = 0;
    for (const LoadedFile& f : verdict->files) bytes += f.text.size();
    std::lock_guard lock(mutex_);
    if (const auto it = verdicts_.find(key); it != verdicts_.end()) {
      // Takes off the same sum that was added when this verdict was kept. A verdict is const once
      // stored, so the two agree and bytes_ can't wrap below zero.
      for (const LoadedFile& f : it->second->files) bytes_ -= f.text.size();
      verdicts_.erase(it);
    }
    if (bytes_ + bytes > kMaxBytes) {
      verdicts_.clear();
      bytes_ = 0;
    }
    if (bytes > kMaxBytes) return;
    bytes_ += bytes;
    verdicts_[key] = std::move(verdict);
  }

 private:
  static constexpr size_t kMaxBytes = 8u << 20;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Verdict>> verdicts_;
  size_t bytes_ = 0;
};

// Files are told apart by their path relative to the data folder, and the entry already in the
// list wins. A template that instances the same child twice therefore lists that child's file
// once.
void AppendUnique(std::vector<LoadedFile>& to, const std::vector<LoadedFile>& files) {
  for (const LoadedFile& f : files) {
    const bool known = std::any_of(to.begin(), to.end(), [&](const LoadedFile& t) { return t.relative == f.relative; });
    if (!known) to.push_back(f);
  }
}

// ParseJsonText through the shared cache; a failed parse is not kept, so it fails again.
std::shared_ptr<const Json> ParseCached(const std::filesystem::path& real, std::string text, const std::string& label,
                                        std::string& error) {
  const std::string key = real.string();
  if (auto doc = ParsedFiles::Shared().Find(key, text)) return doc;
  auto doc = std::make_shared<Json>();
  if (!ParseJsonText(text, label, *doc, error)) return nullptr;
  std::shared_ptr<const Json> parsed = std::move(doc);
  ParsedFiles::Shared().Keep(key, std::move(text), parsed);
  return parsed;
}

}  // namespace

// One load of one file: creates objects first, then sets fields once every object exists, so
// references can point anywhere in the file. Undoes everything on the first error.
class DataLoader::Session final : public FieldLoadContext {
 public:
  Session(DataLoader& loader, std::string file, bool asTemplate)
      : loader_(loader), scene_(*loader.scene_), file_(std::move(file)), asTemplate_(asTemplate) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const std::vector<GameObject*>& roots() const { return roots_; }

  // Returns null exactly when a failure has been recorded, and callers then stop and leave the
  // cleanup to Rollback. Fields and "set" overrides are only queued here, as pointers into j, so
  // the document must stay alive until ApplyFields is done.
  GameObject* BuildObject(const Json& j, const std::string& path, Transform* parent, int depth = 0) {
    // Objects are built (and later destroyed and posed) recursively: a bound keeps a hostile file
    // from overflowing the stack.
    if (depth > kMaxObjectDepth) {
      Fail(path, "objects nested more than " + std::to_string(kMaxObjectDepth) + " levels deep");
      return nullptr;
    }
    if (!j.is_object()) {
      Fail(path, "expected an object");
      return nullptr;
    }
    GameObject* go = nullptr;
    if (auto t = j.find("template"); t != j.end()) {
      if (!t->is_string()) {
        Fail(Pointer(path, "template"), "expected a template name");
        return nullptr;
      }
      std::string why;
      // May build the template on the spot in a Session of its own. That nested load draws on the
      // same budget, and its objects belong to the loader, not to this Session's created_ list.
      GameObject* source = loader_.Template(t->get<std::string>(), &why);
      if (!source) {
        Fail(Pointer(path, "template"), why);
        return nullptr;
      }
      const TreeSize size = Measure(*source);
      // The copy adds the template's own levels below this one. At depth 98 a template of height 3
      // would reach 101 and is refused before anything is cloned.
      if (depth + size.height > kMaxObjectDepth) {
        Fail(Pointer(path, "template"), "template '" + t->get<std::string>() + "' nests objects more than " +
                                            std::to_string(kMaxObjectDepth) + " levels deep here");
        return nullptr;
      }
      // Paid before cloning, so a file whose templates multiply is stopped before the memory is
      // used. With 10 objects left and a template of 4, two copies pass and the third is refused.
      if (!Spend(path, size.objects)) return nullptr;
      // Inside a template the copy is itself a template object. In a scene it stays dormant until
      // LoadSceneJsonUnchecked awakens the roots.
      go = asTemplate_ ? &scene_.CloneAsTemplate(*source) : &scene_.CloneDormant(*source);
      // The copy keeps the template's name unless the instance names itself.
      go->SetName(source->name());
      // Recorded before the next check that can fail, so that Rollback can find the object. The
      // children that came with the copy are not listed, since they go when it is destroyed.
      created_.push_back(go);
      if (parent) go->transform().SetParent(parent, false);
      // "components" is refused here as well: an instance changes the components it was given
      // through "set".
      for (const auto& [key, value] : j.items()) {
        if (key == "template" || key == "set" || key == "children" || IsPlacementKey(key)) continue;
        Fail(Pointer(path, key), "unknown key of a template instance");
        return nullptr;
      }
      // Keys that are absent leave the value copied from the template, so an instance states only
      // its differences.
      if (!ApplyPlacement(*go, j, path, /*instance=*/true)) return nullptr;
      if (auto set = j.find("set"); set != j.end()) pendingSets_.push_back({go, &*set, Pointer(path, "set")});
    } else {
      if (!Spend(path, 1)) return nullptr;
      go = asTemplate_ ? &scene_.CreateTemplateObject("GameObject") : &scene_.CreateObject("GameObject");
      created_.push_back(go);
      for (const auto& [key, value] : j.items()) {
        if (key == "components" || key == "children" || IsPlacementKey(key)) continue;
        Fail(Pointer(path, key), "unknown key (expected name, tag, layer, active, position, rotation, scale, components, children)");
        return nullptr;
      }
      if (!ApplyPlacement(*go, j, path, false)) return nullptr;
      if (parent) go->transform().SetParent(parent, false);
      if (auto comps = j.find("components"); comps != j.end()) {
        if (!comps->is_array()) {
          Fail(Pointer(path, "components"), "expected an array of components");
          return nullptr;
        }
        for (size_t i = 0; i < comps->size(); ++i) {
          const Json& cj = (*comps)[i];
          const std::string cpath = Pointer(Pointer(path, "components"), i);
          if (!cj.is_object() || !cj.contains("type") || !cj["type"].is_string()) {
            Fail(cpath, "expected a component with a \"type\"");
            return nullptr;
          }
          const std::string typeName = cj["type"].get<std::string>();
          const TypeInfo* type = TypeRegistry::Global().Find(typeName);
          if (!type || !type->create) {
            Fail(Pointer(cpath, "type"), "unknown component type '" + typeName + "'");
            return nullptr;
          }
          Component& c = go->AddComponent(*type);
          // Keeps a pointer into the document instead of a copy. The fields wait because a
          // reference among them may name an object further down the file.
          pendingFields_.push_back({&c, &cj, cpath});
        }
      }
    }
    // Shared by both branches, so the children listed on a template instance are added to those
    // copied from the template.
    if (auto children = j.find("children"); children != j.end()) {
      if (!children->is_array()) {
        Fail(Pointer(path, "children"), "expected an array of objects");
        return nullptr;
      }
      for (size_t i = 0; i < children->size(); ++i) {
        if (!BuildObject((*children)[i], Pointer(Pointer(path, "children"), i), &go->transform(), depth + 1)) return nullptr;
      }
    }
    // A root is listed after its whole subtree has been built. References starting with "/" search
    // this list, which is complete by the time ApplyFields runs.
    if (!parent) roots_.push_back(go);
    return go;
  }

  /// Second pass: fields and instance overrides, with every object of the file in place.
  bool ApplyFields() {
    for (auto& pf : pendingFields_) {
      // Relative references in these fields are looked up from this object.
      owner_ = &pf.component->gameObject();
      for (const auto& [key, value] : pf.json->items()) {
        if (key == "type") continue;
        const FieldInfo* field = pf.component->type().FindField(key);
        // Must be set before load is called, because Error and Warn take the place they report
        // from currentPath_.
        PointerInto(currentPath_, pf.path, key);
        if (!field) {
          Fail(currentPath_, "unknown field of " + pf.component->type().name);
          return false;
        }
        field->load(*pf.component, value, *this);
        // Loaders report through Error and not through a return value, so the check after each
        // field is what stops the pass at the first fault.
        if (failed()) return false;
      }
    }
    // Overrides come after the component fields of the whole file.
    for (auto& ps : pendingSets_) {
      if (!ApplySet(*ps.instance, *ps.json, ps.path)) return false;
    }
    return true;
  }

  // Relies on each ObjectRef turning null when its object is destroyed. With root A, its child B
  // and a C that failed before it got a parent, the first pass destroys C and then A, and B's
  // reference is null by the second. Templates built along the way are not in created_ and stay
  // available to later loads.
  void Rollback() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      if (GameObject* go = it->get(); go && !go->transform().parent()) scene_.DestroyImmediate(*go);
    }
    // Children created under an already removed parent are gone with it; the rest are roots.
    for (auto& ref : created_)
      if (GameObject* go = ref.get()) scene_.DestroyImmediate(*go);
    created_.clear();
    roots_.clear();
  }

  // --- FieldLoadContext ---
  GameObject* ResolveObject(const Json& refJson) override {
    if (auto t = refJson.find("template"); t != refJson.end()) {
      if (!t->is_string()) {
        Error("expected a template name");
        return nullptr;
      }
      std::string why;
      GameObject* go = loader_.Template(t->get<std::string>(), &why);
      if (!go) Error(why);
      return go;
    }
    auto r = refJson.find("ref");
    if (r == refJson.end() || !r->is_string()) {
      Error("expected {\"ref\": path} or {\"template\": name}");
      return nullptr;
    }
    const std::string refPath = r->get<std::string>();
    GameObject* go = Resolve(refPath);
    if (!go) Error("reference '" + refPath + "' resolves to nothing");
    return go;
  }

  // The optional "component" key replaces the name the field asks for. The registry lookup by C++
  // type covers a field whose typeName differs from the registered name. The first match in the
  // object's component order is returned.
  Component* ResolveComponent(const Json& refJson, std::type_index type, std::string_view typeName) override {
    GameObject* go = ResolveObject(refJson);
    if (!go) return nullptr;
    std::string wanted(typeName);
    if (auto c = refJson.find("component"); c != refJson.end()) {
      if (!c->is_string()) {
        Error("expected a component type name");
        return nullptr;
      }
      wanted = c->get<std::string>();
    }
    const TypeInfo* declared = TypeRegistry::Global().Find(type);
    for (Component* comp : go->components()) {
      if (comp->type().name == wanted || (declared && &comp->type() == declared && wanted == typeName)) return comp;
    }
    Error("object '" + go->name() + "' has no " + wanted);
    return nullptr;
  }

  // Keeps the first error only, since later ones are often its consequences. failed() rests on
  // error_ being non-empty.
  void Error(std::string message) override {
    if (error_.empty()) error_ = file_ + ": " + currentPath_ + ": " + message;
  }

  // quiet_ silences the log alone. The warning is still collected, so it reaches the load result
  // and the template's verdict.
  void Warn(std::string message) override {
    std::string full = file_ + ": " + currentPath_ + ": " + message;
    if (!loader_.quiet_) spdlog::warn("{}", full);
    loader_.warnings_.push_back(std::move(full));
  }

  bool ReadAsset(const std::string& relativePath, std::string& text, std::string& error) override {
    if (!IsSafeTemplateName(relativePath)) {
      error = "'" + relativePath + "' is not a valid asset path";
      return false;
    }
    std::filesystem::path real;
    std::string why;
    if (!loader_.ReadData(relativePath, real, text, why)) {
      error = "asset '" + relativePath + "': " + why;
      return false;
    }
    // Makes the asset one of the files the enclosing template was built from, so a later change to
    // it makes the stored verdict fail to match.
    loader_.Note(relativePath, real, text);
    const bool isJson = relativePath.ends_with(".json") || relativePath.ends_with(".ahap");
    // Run to reject malformed JSON while the asset's name is at hand. The caller gets the raw
    // text, and the parsed document stays in the shared store.
    if (isJson && !ParseCached(real, text, "asset '" + relativePath + "'", error)) return false;
    if (AhapPattern pattern; relativePath.ends_with(".ahap") && !ParseAhap(text, pattern, error)) {
      error = "asset '" + relativePath + "' is not a haptic pattern: " + error;
      return false;
    }
    return true;
  }

  std::shared_ptr<TemplateBuilder> DeferTemplate(const std::string& name) override { return loader_.Defer(name); }

  std::string_view ComponentTypeName(std::type_index type) override {
    const TypeInfo* t = TypeRegistry::Global().Find(type);
    return t ? std::string_view(t->name) : std::string_view("component");
  }

 private:
  struct PendingFields {
    Component* component;
    // Borrowed from the document being loaded, which the caller of the Session keeps alive.
    const Json* json;
    std::string path;
  };
  struct PendingSet {
    GameObject* instance;
    const Json* json;
    std::string path;
  };

  static bool IsPlacementKey(const std::string& key) {
    return key == "name" || key == "tag" || key == "layer" || key == "active" || key == "position" ||
           key == "rotation" || key == "scale";
  }

  // Takes its path as an argument because the first pass does not maintain currentPath_. An empty
  // path is the document's root and is shown as "/".
  void Fail(const std::string& path, const std::string& message) {
    if (error_.empty()) error_ = file_ + ": " + (path.empty() ? "/" : path) + ": " + message;
  }

  // Every object a load makes, its templates' included, is paid from one budget: templates that
  // each instance others multiply, and nesting bounds only their depth.
  bool Spend(const std::string& path, size_t objects) {
    // A refused request takes nothing from the budget. Comparing before subtracting keeps the
    // unsigned count from wrapping.
    if (objects <= loader_.objectBudget_) {
      loader_.objectBudget_ -= objects;
      return true;
    }
    Fail(path, "the load would make more than " + std::to_string(kMaxObjectsPerLoad) +
                   " objects (templates instanced within templates multiply)");
    return false;
  }

  // Each key is optional and is applied as soon as it is read, so a fault in a later key leaves
  // the object half placed. That does no harm, because a failure ends the load and Rollback
  // destroys the object.
  bool ApplyPlacement(GameObject& go, const Json& j, const std::string& path, bool instance) {
    (void)instance;
    if (auto v = j.find("name"); v != j.end()) {
      if (!v->is_string()) return Fail(Pointer(path, "name"), "expected a string"), false;
      go.SetName(v->get<std::string>());
    }
    if (auto v = j.find("tag"); v != j.end()) {
      if (!v->is_string()) return Fail(Pointer(path, "tag"), "expected a string"), false;
      go.SetTag(v->get<std::string>());
    }
    if (auto v = j.find("layer"); v != j.end()) {
      int layer = -1;
      if (v->is_string()) layer = LayerNames::Find(v->get<std::string>());
      else if (!JsonToInt(*v, 0, 31, layer)) layer = -1;
      // JsonToInt has already bounded a numeric layer. This test also covers whatever the lookup
      // by name returned.
      if (layer < 0 || layer > 31) return Fail(Pointer(path, "layer"), "expected a known layer name or 0..31"), false;
      go.SetLayer(layer);
    }
    if (auto v = j.find("active"); v != j.end()) {
      if (!v->is_boolean()) return Fail(Pointer(path, "active"), "expected true or false"), false;
      go.SetActive(v->get<bool>());
    }
    if (auto v = j.find("position"); v != j.end()) {
      Vec3 p;
      if (!detail::LoadFloats<3>(*v, &p.x)) return Fail(Pointer(path, "position"), "expected an array of 3 numbers"), false;
      go.transform().SetLocalPosition(p);
    }
    if (auto v = j.find("rotation"); v != j.end()) {
      bool ok;
      const Quat q = RotationFromJson(*v, ok);
      if (!ok) return Fail(Pointer(path, "rotation"), "expected Euler angles [x, y, z] in degrees or a quaternion [x, y, z, w]"), false;
      go.transform().SetLocalRotation(q);
    }
    if (auto v = j.find("scale"); v != j.end()) {
      Vec3 s;
      // A single number scales all three axes alike: 2 becomes (2, 2, 2).
      if (float uniform = 0.0f; v->is_number()) {
        if (!JsonToFloat(*v, uniform)) return Fail(Pointer(path, "scale"), "expected a finite number"), false;
        s = Vec3(uniform);
      } else if (!detail::LoadFloats<3>(*v, &s.x)) return Fail(Pointer(path, "scale"), "expected a number or an array of 3 numbers"), false;
      go.transform().SetLocalScale(s);
    }
    return true;
  }

  bool ApplySet(GameObject& instance, const Json& set, const std::string& path) {
    if (!set.is_object()) return Fail(path, "expected {\"Type\": {field: value}} or {\"Child/Type\": {...}}"), false;
    for (const auto& [key, fields] : set.items()) {
      const std::string kpath = Pointer(path, key);
      // "Child/Path/Type": the last part names the component, the rest the object below.
      GameObject* target = &instance;
      std::string typeName = key;
      // "Arm/Hand/Light" splits at its last slash into the path "Arm/Hand" and the type "Light". A
      // key without a slash names a component of the instance's own root.
      if (const size_t slash = key.rfind('/'); slash != std::string::npos) {
        target = scene_.FindPath(key.substr(0, slash), &instance);
        typeName = key.substr(slash + 1);
        if (!target) return Fail(kpath, "no child '" + key.substr(0, slash) + "' in the instance"), false;
      }
      Component* comp = nullptr;
      for (Component* c : target->components())
        if (c->type().name == typeName) comp = c;
      if (!comp) return Fail(kpath, "the instance has no " + typeName), false;
      if (!fields.is_object()) return Fail(kpath, "expected an object of fields"), false;
      // References inside an override are looked up from the child it targets, not from the
      // instance's root.
      owner_ = target;
      for (const auto& [fname, value] : fields.items()) {
        const FieldInfo* field = comp->type().FindField(fname);
        PointerInto(currentPath_, kpath, fname);
        if (!field) return Fail(currentPath_, "unknown field of " + typeName), false;
        field->load(*comp, value, *this);
        if (failed()) return false;
      }
    }
    return true;
  }

  // A leading slash starts at a root of this file: "/Base/Door/Knob" picks the root "Base" and
  // follows "Door/Knob" below it. Among roots of the same name the first in the file wins, and its
  // subtree alone is searched. Other paths start from owner_.
  GameObject* Resolve(const std::string& refPath) {
    if (refPath.empty()) return nullptr;
    if (refPath[0] == '/') {
      const std::string rest = refPath.substr(1);
      const size_t slash = rest.find('/');
      const std::string rootName = rest.substr(0, slash);
      for (GameObject* root : roots_) {
        if (root->name() != rootName) continue;
        return slash == std::string::npos ? root : scene_.FindPath(rest.substr(slash + 1), root);
      }
      return nullptr;
    }
    return owner_ ? scene_.FindPath(refPath, owner_) : nullptr;
  }

  DataLoader& loader_;
  Scene& scene_;
  std::string file_;
  bool asTemplate_;
  std::string error_;
  std::string currentPath_;
  GameObject* owner_ = nullptr;
  std::vector<ObjectRef> created_;
  std::vector<GameObject*> roots_;
  std::vector<PendingFields> pendingFields_;
  std::vector<PendingSet> pendingSets_;
};

// The handle given out for templates left unbuilt. It is shared, so it can outlive its loader, and
// it then answers with an error instead of following a dead pointer.
class DataLoader::Builder final : public TemplateBuilder {
 public:
  explicit Builder(DataLoader& loader) : loader_(&loader) {}
  GameObject* Build(const std::string& name, std::string* error) override {
    if (!loader_) {
      if (error) *error = "template '" + name + "': its loader is gone";
      return nullptr;
    }
    return loader_->BuildDeferred(name, error);
  }
  DataLoader* loader_;
};

DataLoader::DataLoader(Scene& scene, std::filesystem::path dataDir)
    : scene_(&scene), dataDir_(std::move(dataDir)), builder_(std::make_shared<Builder>(*this)) {}

// Others may still own the builder through what Defer returned, so its pointer back is cut here.
DataLoader::~DataLoader() { builder_->loader_ = nullptr; }

// Does nothing unless a template is being built. The file is credited to the innermost template,
// and TemplateUnchecked passes the list outwards when that build ends.
void DataLoader::Note(const std::string& relative, const std::filesystem::path& real, const std::string& text) const {
  if (reading_.empty()) return;
  AppendUnique(reading_.back(), {LoadedFile{relative, real.string(), text}});
}

bool DataLoader::ReadData(const std::filesystem::path& relative, std::filesystem::path& real, std::string& text,
                          std::string& error) const {
  // Opened by its real path, which must stay in the data folder: a link may not lead out of it.
  FileStamp stamp;
  // The stamp is taken before the bytes are read. If the file changes in between, newer bytes are
  // kept under the older stamp, so the next look finds another stamp and reads again. The opposite
  // order could tie old bytes to a new stamp.
  if (!ResolveInside(dataDir_, realDataDir_, relative, real, error, &stamp)) return false;
  const std::string key = real.string();
  if (KnownFiles::Shared().Find(key, stamp, text)) return true;
  if (!ReadRegularFile(real, FileKind::Data, text, error)) return false;
  KnownFiles::Shared().Keep(key, stamp, text);
  return true;
}

// Decides whether a template can stay unbuilt: its last successful build must be on record, the
// layer names must be unchanged, and each file it used must still have the same real path and the
// same bytes. Null means that this shortcut does not apply, which includes a template that is
// already built.
std::shared_ptr<TemplateBuilder> DataLoader::Defer(const std::string& name) {
  if (!IsSafeTemplateName(name)) return nullptr;
  if (const auto it = templates_.find(name); it != templates_.end() && it->second.get()) return nullptr;
  const std::shared_ptr<const Verdict> verdict = Verdicts::Shared().Find(dataDir_.string() + '\n' + name);
  if (!verdict || verdict->layers != LayerNamesNow()) return nullptr;
  for (const LoadedFile& then : verdict->files) {
    // checked_ is emptied when an outermost load begins, so a file shared by many templates is
    // looked at once per load. A failed read is remembered too, as an entry with an empty real
    // path, and that never matches.
    auto now = checked_.find(then.relative);
    if (now == checked_.end()) {
      LoadedFile read{then.relative, {}, {}};
      std::filesystem::path real;
      std::string why;
      if (ReadData(then.relative, real, read.text, why)) read.real = real.string();
      now = checked_.emplace(then.relative, std::move(read)).first;
    }
    if (now->second.real.empty() || now->second.real != then.real || now->second.text != then.text) return nullptr;
  }
  // The enclosing template depends on these files just as if the build had taken place.
  if (!reading_.empty()) AppendUnique(reading_.back(), verdict->files);
  // The build that would have given these warnings is skipped, so they are repeated from the
  // record.
  for (const std::string& w : verdict->warnings) {
    spdlog::warn("{}", w);
    warnings_.push_back(w);
  }
  return builder_;
}

// Silences the log because Defer has already repeated the recorded warnings. The former value is
// put back instead of false, as a deferred build can run inside another one.
GameObject* DataLoader::BuildDeferred(const std::string& name, std::string* error) {
  const bool wasQuiet = quiet_;
  quiet_ = true;
  GameObject* built = Template(name, error);
  quiet_ = wasQuiet;
  return built;
}

// Returns the document shared with the process-wide store, hence const. The file is noted only
// after it has been both read and parsed.
std::shared_ptr<const Json> DataLoader::ReadParsed(std::string_view relativeFile, std::string* error) const {
  const std::filesystem::path relative{std::string(relativeFile)};
  std::filesystem::path real;
  std::string why;
  std::string text;
  std::shared_ptr<const Json> doc;
  if (!ReadData(relative, real, text, why) || !(doc = ParseCached(real, text, (dataDir_ / relative).string(), why))) {
    if (error) *error = why;
    return nullptr;
  }
  Note(std::string(relativeFile), real, text);
  return doc;
}

bool DataLoader::ReadJson(std::string_view relativeFile, Json& out, std::string* error) const {
  const std::shared_ptr<const Json> doc = ReadParsed(relativeFile, error);
  if (!doc) return false;
  // Copied because other loads may be using the shared document, while the caller is free to
  // change its own.
  out = *doc;
  return true;
}

LoadResult DataLoader::LoadLayers() {
  const std::string label = (dataDir_ / "layers.json").string();
  try {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to nothing counts as present and goes on
    // to fail in ReadJson with a message. A folder without the file is no error and leaves the
    // layer names as they are.
    if (!std::filesystem::exists(std::filesystem::symlink_status(dataDir_ / "layers.json", ec))) return {};
    Json j;
    std::string error;
    if (!ReadJson("layers.json", j, &error)) return LoadResult::Fail(error);
    if (!j.is_object()) return LoadResult::Fail(label + ": /: expected {\"Name\": index}");
    // All or nothing: a half-read file would leave some layers renamed.
    std::vector<std::pair<int, std::string>> names;
    for (const auto& [name, index] : j.items()) {
      int layer = -1;
      if (!JsonToInt(index, 0, 31, layer)) return LoadResult::Fail(label + ": /" + name + ": expected an integer 0..31");
      names.emplace_back(layer, name);
    }
    for (auto& [layer, name] : names) LayerNames::Set(layer, std::move(name));
    return {};
  } catch (const std::exception& e) {
    return LoadResult::Fail(label + ": " + e.what());
  }
}

LoadResult DataLoader::LoadScene(std::string_view file, std::vector<GameObject*>* roots) {
  const std::string label = (dataDir_ / std::string(file)).string();
  try {
    std::string error;
    // Held for the whole call: the Session keeps pointers into this document, and the shared store
    // may drop its own reference meanwhile.
    const std::shared_ptr<const Json> doc = ReadParsed(file, &error);
    if (!doc) return LoadResult::Fail(error);
    return LoadSceneJson(*doc, label, roots);
  } catch (const std::exception& e) {
    return LoadResult::Fail(label + ": " + e.what());
  }
}

LoadResult DataLoader::LoadSceneJson(const Json& doc, std::string_view fileLabel, std::vector<GameObject*>* roots) {
  const bool outermost = BeginLoad();
  LoadResult result;
  // Caught here and not further out, so that EndLoad still runs and loadsOpen_ returns to its
  // former value. Otherwise the next load would pass for a nested one and start with a spent
  // budget.
  try {
    result = LoadSceneJsonUnchecked(doc, fileLabel, roots);
  } catch (const std::exception& e) {
    result = LoadResult::Fail(std::string(fileLabel) + ": " + e.what());
  }
  EndLoad(outermost, result);
  return result;
}

// Only the outermost load resets the shared state. The first call takes loadsOpen_ from 0 to 1 and
// returns true, while a template requested during that load takes it from 1 to 2 and returns
// false, so it keeps the same budget and warnings. Each call needs one EndLoad with the value
// returned here.
bool DataLoader::BeginLoad() {
  if (loadsOpen_++ > 0) return false;
  objectBudget_ = kMaxObjectsPerLoad;
  warnings_.clear();
  checked_.clear();
  std::error_code ec;
  realDataDir_ = std::filesystem::canonical(dataDir_, ec);
  if (ec) realDataDir_.clear();  // each read looks again and names the fault
  return true;
}

void DataLoader::EndLoad(bool outermost, LoadResult& result) {
  --loadsOpen_;
  if (!outermost) return;
  realDataDir_.clear();
  // A nested load leaves the warnings in place for the outermost one to hand over. The clear that
  // follows is needed because a moved-from vector has no promised content.
  result.warnings = std::move(warnings_);
  warnings_.clear();
}

LoadResult DataLoader::LoadSceneJsonUnchecked(const Json& doc, std::string_view fileLabel,
                                              std::vector<GameObject*>* roots) {
  Session session(*this, std::string(fileLabel), false);
  const Json* objects = nullptr;
  if (doc.is_object() && doc.contains("objects")) objects = &doc["objects"];
  if (!objects || !objects->is_array())
    return LoadResult::Fail(std::string(fileLabel) + ": /objects: expected an array of objects");
  // Checked before any object is made, so these early returns have nothing to roll back.
  for (const auto& [key, value] : doc.items()) {
    if (key != "objects") return LoadResult::Fail(std::string(fileLabel) + ": /" + key + ": unknown key (expected objects)");
  }
  for (size_t i = 0; i < objects->size() && !session.failed(); ++i)
    session.BuildObject((*objects)[i], Pointer("/objects", i), nullptr);
  if (!session.failed()) session.ApplyFields();
  if (session.failed()) {
    session.Rollback();
    return LoadResult::Fail(session.error());
  }
  // Awakened last, when fields and overrides are all set, so a component does not wake with its
  // references still missing. roots is written on success alone.
  for (GameObject* root : session.roots()) scene_->Awaken(*root);
  if (roots) *roots = session.roots();
  return {};
}

GameObject* DataLoader::Template(std::string_view name, std::string* error) {
  const bool outermost = BeginLoad();
  GameObject* result = nullptr;
  // The depth of the stack on entry. An exception skips the pop_back calls in TemplateUnchecked,
  // and the catch block cuts the stack back to this depth.
  const size_t reading = reading_.size();
  try {
    result = TemplateUnchecked(name, error);
  } catch (const std::exception& e) {
    if (error) *error = "template '" + std::string(name) + "': " + e.what();
    result = nullptr;
    reading_.resize(reading);
  }
  LoadResult ignored;
  EndLoad(outermost, ignored);
  return result;
}

GameObject* DataLoader::TemplateUnchecked(std::string_view name, std::string* error) {
  const std::string key(name);
  // Looked up before the name is checked or a file opened, so a live object given to AddTemplate
  // is used in place of a file of that name.
  if (auto it = templates_.find(key); it != templates_.end()) {
    if (GameObject* go = it->second.get()) {
      // No file is read this time, yet the template under construction still depends on those
      // behind this one, so they are passed on from readFor_.
      if (const auto read = readFor_.find(key); read != readFor_.end() && !reading_.empty())
        AppendUnique(reading_.back(), read->second);
      return go;
    }
    // The reference is null because the object has been destroyed. The entry is dropped and the
    // template is built anew below.
    templates_.erase(it);
  }
  if (!IsSafeTemplateName(name)) {
    if (error) *error = "'" + key + "' is not a valid template name";
    return nullptr;
  }
  // If A instances B and B instances A, loading_ holds A and B when A is asked for again, and the
  // search finds it. Without this the two would build each other until the nesting limit.
  for (const std::string& n : loading_) {
    if (n == key) {
      if (error) *error = "template '" + key + "' contains itself";
      return nullptr;
    }
  }
  if (loading_.size() >= kMaxTemplateNesting) {
    if (error) *error = "template '" + key + "': templates nested more than " + std::to_string(kMaxTemplateNesting) + " deep";
    return nullptr;
  }
  // A bare name lives in the templates folder and a name with a slash is taken from the data
  // folder: "crate" gives "templates/crate.json" and "props/crate" gives "props/crate.json".
  const std::string file = (key.find('/') == std::string::npos ? "templates/" + key : key) + ".json";
  std::string why;
  // Opened before ReadParsed so that the template's own file is the first one noted in it.
  reading_.emplace_back();
  const size_t firstWarning = warnings_.size();
  const std::shared_ptr<const Json> doc = ReadParsed(file, &why);
  if (!doc) {
    reading_.pop_back();
    if (error) *error = "template '" + key + "': " + why;
    return nullptr;
  }
  loading_.push_back(key);
  Session session(*this, (dataDir_ / file).string(), true);
  session.BuildObject(*doc, "", nullptr);
  if (!session.failed()) session.ApplyFields();
  loading_.pop_back();
  std::vector<LoadedFile> read = std::move(reading_.back());
  reading_.pop_back();
  // The outer template depends on what this one read, at any depth of nesting. The list is taken
  // off the stack first, so that back() is the outer template's list.
  if (!reading_.empty()) AppendUnique(reading_.back(), read);
  if (session.failed()) {
    session.Rollback();
    if (error) *error = session.error();
    return nullptr;
  }
  // BuildObject was called once without a parent and succeeded, so there is exactly one root.
  GameObject* root = session.roots().front();
  templates_[key] = ObjectRef(root);
  auto verdict = std::make_shared<Verdict>();
  verdict->files = read;
  // Takes the warnings added since this build began, those of templates built within it included.
  verdict->warnings.assign(warnings_.begin() + std::ptrdiff_t(std::min(firstWarning, warnings_.size())), warnings_.end());
  verdict->layers = LayerNamesNow();
  Verdicts::Shared().Keep(dataDir_.string() + '\n' + key, std::move(verdict));
  // Moved last, because the verdict above took a copy of the same list.
  readFor_[key] = std::move(read);
  return root;
}

// The loader keeps only a reference. The name is not checked, and an earlier entry under it is
// replaced.
void DataLoader::AddTemplate(std::string name, GameObject& templateRoot) { templates_[std::move(name)] = ObjectRef(&templateRoot); }

TemplateRef::TemplateRef(std::string name, GameObject* built, std::weak_ptr<TemplateBuilder> builder)
    : name_(std::move(name)), built_(built), builder_(std::move(builder)) {}

// Returns the built object while it lives and otherwise asks the loader to build it, so the first
// call on a deferred template can read files and create objects. The builder is held weakly, so
// this reference does not keep it alive once its owners are gone.
GameObject* TemplateRef::get(std::string* error) const {
  if (GameObject* go = built_.get()) return go;
  const std::shared_ptr<TemplateBuilder> builder = builder_.lock();
  if (!builder) {
    if (error) *error = name_.empty() ? "nothing is referenced" : "template '" + name_ + "' is gone and cannot be built again";
    return nullptr;
  }
  GameObject* go = builder->Build(name_, error);
  // Remembered so that later calls skip the build. After a failure this stores null, and the next
  // call tries again.
  built_ = Ref<GameObject>(go);
  return go;
}

}  // namespace platform
