#pragma once
// Every component type registers its fields and named operations once. The JSON loader,
// cloning, delayed calls, UI buttons, animation events and the debug inspector all use it.
// This header only names JSON; how each kind of field is read, copied and shown lives in
// data/FieldTraits.h, with the builder that registers a type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/math/Math.h"

namespace platform {

class Component;
class Behaviour;
class GameObject;
class Transform;
class TemplateBuilder;
template <class T>
class Ref;
template <class T>
class TypeBuilder;

using Json = nlohmann::json;

/// Bit set of layers (bit i = layer i).
struct LayerMask {
  uint32_t bits = 0;
  bool Contains(int layer) const { return layer >= 0 && layer < 32 && (bits >> layer) & 1u; }
  friend bool operator==(LayerMask, LayerMask) = default;
};

/// An RGBA colour, 0..1 per channel. In data: "#rrggbb", "#rrggbbaa" or [r, g, b(, a)].
struct Color {
  Vec4 rgba{1.0f};
};

/// The text of a data file (for example a haptic pattern). In data: {"asset": "haptics/x.ahap"};
/// files ending in .json or .ahap must hold valid JSON.
struct TextAsset {
  std::string path;
  std::string text;
};

/// Layer names known to the loader ("Default" is 0); set up once at start-up.
class LayerNames {
 public:
  static int Find(std::string_view name);  // -1 when unknown
  static void Set(int layer, std::string name);
  static std::string_view Name(int layer);
};

/// What a field loader may ask of the loader: resolving references, reporting errors.
class FieldLoadContext {
 public:
  virtual ~FieldLoadContext() = default;
  /// Resolves {"ref": path} or {"template": name} to an object; null and an error otherwise.
  virtual GameObject* ResolveObject(const Json& refJson) = 0;
  /// Resolves a component reference ({"ref": path, "component": Type} or a template with one).
  virtual Component* ResolveComponent(const Json& refJson, std::type_index type,
                                      std::string_view typeName) = 0;
  virtual void Error(std::string message) = 0;
  /// A value the load accepts but changes (a count clamped to its limit); the load goes on.
  virtual void Warn(std::string message) = 0;
  virtual std::string_view ComponentTypeName(std::type_index type) = 0;
  /// Reads a text asset under the data folder; false with a message otherwise.
  virtual bool ReadAsset(const std::string& relativePath, std::string& text, std::string& error) = 0;
  /// For a TemplateRef: who builds the named template later, when it need not be built now to
  /// be checked (its warnings are then reported again); null: resolve it now.
  virtual std::shared_ptr<TemplateBuilder> DeferTemplate(const std::string& name) {
    (void)name;
    return nullptr;
  }
};

/// Maps source objects of a clone to their copies, so references into the copied tree follow.
class CloneMap {
 public:
  explicit CloneMap(const std::vector<std::pair<const GameObject*, GameObject*>>& pairs) : pairs_(pairs) {}
  /// The copy of source, or source itself when it lies outside the cloned tree.
  GameObject* Map(GameObject* source) const;
  Component* MapComponent(Component* source) const;

 private:
  const std::vector<std::pair<const GameObject*, GameObject*>>& pairs_;
};

/// The values a numeric field (or each number of a vector or list field) may take. Out of
/// range, a field with `clamp` (a count that drives allocation or work) takes the nearest bound
/// with a warning; any other field is refused.
struct FieldLimit {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  bool clamp = false;
  static FieldLimit Range(double lo, double hi) { return {lo, hi, false}; }
  static FieldLimit Clamp(double lo, double hi) { return {lo, hi, true}; }
};

struct FieldInfo {
  std::string name;
  std::string expected;  // "a number", "an object reference", ... for loader errors
  std::optional<FieldLimit> limit;
  std::function<void(Component&, const Json&, FieldLoadContext&)> load;
  std::function<void(const Component& src, Component& dst, const CloneMap&)> copy;
  std::function<Json(const Component&)> dump;
  /// A value a clone may copy as its bytes: its size (0 for the rest, copied by `copy`), and
  /// where it lies from the start of a component of the registered type.
  uint32_t plainSize = 0;
  std::function<std::ptrdiff_t(const Component&)> offsetIn;
};

struct MethodInfo {
  std::string name;
  size_t arity = 0;
  /// Calls the operation with arguments from a JSON array; false with a message on a mismatch.
  std::function<bool(Component&, const Json& args, std::string* error)> call;
};

enum HookFlags : uint32_t {
  kHookStart = 1u << 0,
  kHookUpdate = 1u << 1,
  kHookFixedUpdate = 1u << 2,
  kHookTriggerEnter = 1u << 3,
  kHookTriggerExit = 1u << 4,
  kHookCollisionEnter = 1u << 5,
};

struct TypeInfo {
  std::string name;
  uint32_t index = 0;
  std::type_index cppType = typeid(void);
  bool isBehaviour = false;
  uint32_t hooks = 0;
  std::unique_ptr<Component> (*create)() = nullptr;  // a plain call: clones make thousands
  std::vector<FieldInfo> fields;
  std::vector<MethodInfo> methods;

  /// How a clone copies the fields: runs of adjacent plain fields as bytes, the rest each by
  /// its `copy`. A gate copies hundreds of minions in one step, field by field otherwise.
  struct ClonePlan {
    struct Run {
      std::ptrdiff_t at;
      uint32_t size;
    };
    std::vector<Run> runs;
    std::vector<const FieldInfo*> others;
  };
  /// The plan, learnt from the first component of this type a clone meets (the offsets are the
  /// same in every object of the type); registering a field forgets it.
  const ClonePlan& PlanFor(const Component& sample) const { return clonePlan_ ? *clonePlan_ : LearnClonePlan(sample); }
  void ForgetClonePlan() { clonePlan_.reset(); }

  const FieldInfo* FindField(std::string_view n) const;
  const MethodInfo* FindMethod(std::string_view n) const;

 private:
  const ClonePlan& LearnClonePlan(const Component& sample) const;
  mutable std::optional<ClonePlan> clonePlan_;
};

namespace detail {
template <class T>
constexpr uint32_t DetectHooks();  // defined in scene/Behaviour.h
}  // namespace detail

class TypeRegistry {
 public:
  static TypeRegistry& Global();

  /// Registers T under name (idempotent: registering again returns the same entry). Defined in
  /// data/FieldTraits.h, which registration code includes.
  template <class T>
  TypeBuilder<T> Register(std::string name);

  template <class T>
  const TypeInfo* Find() const {
    // An entry never moves or goes once made, so each T looks itself up once (hashing a
    // type_index hashes the type's name, and passes over a type look a type up per call).
    static const TypeRegistry* owner = nullptr;
    static const TypeInfo* known = nullptr;
    if (owner == this) return known;
    auto it = byCpp_.find(typeid(T));
    if (it == byCpp_.end()) return nullptr;
    owner = this;
    known = it->second;
    return known;
  }
  template <class T>
  const TypeInfo& Get() const {
    const TypeInfo* t = Find<T>();
    if (!t) Fail(typeid(T).name());
    return *t;
  }
  const TypeInfo* Find(std::string_view name) const;
  const TypeInfo* Find(std::type_index type) const;
  size_t typeCount() const { return types_.size(); }
  const TypeInfo& At(size_t index) const { return *types_[index]; }

 private:
  TypeInfo& Entry(std::type_index cpp, std::string name);
  [[noreturn]] static void Fail(const char* cppName);

  std::vector<std::unique_ptr<TypeInfo>> types_;
  std::unordered_map<std::type_index, TypeInfo*> byCpp_;
  std::unordered_map<std::string, TypeInfo*> byName_;
};

}  // namespace platform
