/*
 * Turns a member pointer into type-erased functions that load, copy and dump that member on a
 * Component of the registered type. TypeRegistry::Register opens the type's entry and returns a
 * TypeBuilder; its Field and Method calls pick the traits at compile time and store lambdas in the
 * TypeInfo, to run later against JSON or a clone. Loaders share one convention: false means the
 * JSON has the wrong shape and the caller words the error, while true with an error in the context
 * means the fault is already reported. Limits are checked only after a load that returned true.
 */
#pragma once
// How each kind of field is read from JSON, copied by a clone and shown by the inspector, how
// operations called by name take their JSON arguments, and the builder that registers a type
// with its fields and operations. Registration code and the loader include it; game code
// reading its own fields does not.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/data/JsonNumbers.h"
#include "platform/data/TemplateRef.h"
#include "platform/data/TypeRegistry.h"
#include "platform/scene/Behaviour.h"
#include "platform/scene/GameObject.h"

namespace platform {

// --- how each kind of field is read from JSON, copied by a clone and shown by the inspector ---

template <class V, class = void>
struct FieldTraits;

template <>
struct FieldTraits<float> {
  static constexpr const char* kExpected = "a number";
  static bool Load(const Json& j, float& out, FieldLoadContext&) { return JsonToFloat(j, out); }
  static Json Dump(const float& v) { return v; }
};
template <>
struct FieldTraits<int> {
  static constexpr const char* kExpected = "an integer";
  static bool Load(const Json& j, int& out, FieldLoadContext&) { return JsonToInt(j, INT32_MIN, INT32_MAX, out); }
  static Json Dump(const int& v) { return v; }
};
template <>
struct FieldTraits<int64_t> {
  static constexpr const char* kExpected = "an integer";
  static bool Load(const Json& j, int64_t& out, FieldLoadContext&) {
    return JsonToInteger(j, INT64_MIN, INT64_MAX, out);
  }
  static Json Dump(const int64_t& v) { return v; }
};
template <>
struct FieldTraits<bool> {
  static constexpr const char* kExpected = "true or false";
  static bool Load(const Json& j, bool& out, FieldLoadContext&) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
  }
  static Json Dump(const bool& v) { return v; }
};
template <>
struct FieldTraits<std::string> {
  static constexpr const char* kExpected = "a string";
  static bool Load(const Json& j, std::string& out, FieldLoadContext&) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
  }
  static Json Dump(const std::string& v) { return v; }
};

namespace detail {
// Reads N floats from an array of exactly that length. out points at the first component, so the
// type must keep its floats side by side. Values are written as they are read: if the third is
// bad, the first two have already changed.
template <int N>
bool LoadFloats(const Json& j, float* out) {
  if (!j.is_array() || j.size() != N) return false;
  for (int i = 0; i < N; ++i)
    if (!JsonToFloat(j[i], out[i])) return false;
  return true;
}
}  // namespace detail

template <>
struct FieldTraits<Vec2> {
  static constexpr const char* kExpected = "an array of 2 numbers";
  static bool Load(const Json& j, Vec2& out, FieldLoadContext&) { return detail::LoadFloats<2>(j, &out.x); }
  static Json Dump(const Vec2& v) { return Json::array({v.x, v.y}); }
};
template <>
struct FieldTraits<Vec3> {
  static constexpr const char* kExpected = "an array of 3 numbers";
  static bool Load(const Json& j, Vec3& out, FieldLoadContext&) { return detail::LoadFloats<3>(j, &out.x); }
  static Json Dump(const Vec3& v) { return Json::array({v.x, v.y, v.z}); }
};
template <>
struct FieldTraits<Vec2i> {
  static constexpr const char* kExpected = "an array of 2 integers";
  static bool Load(const Json& j, Vec2i& out, FieldLoadContext&) {
    int v[2];
    if (!j.is_array() || j.size() != 2 || !JsonToInt(j[0], INT32_MIN, INT32_MAX, v[0]) ||
        !JsonToInt(j[1], INT32_MIN, INT32_MAX, v[1]))
      return false;
    out = Vec2i(v[0], v[1]);
    return true;
  }
  static Json Dump(const Vec2i& v) { return Json::array({v.x, v.y}); }
};
template <>
struct FieldTraits<Color> {
  static constexpr const char* kExpected = "a colour (\"#rrggbb\" or [r, g, b, a])";
  static bool Load(const Json& j, Color& out, FieldLoadContext&);
  static Json Dump(const Color& v) { return Json::array({v.rgba.x, v.rgba.y, v.rgba.z, v.rgba.w}); }
};
template <>
struct FieldTraits<LayerMask> {
  static constexpr const char* kExpected = "a layer mask (an integer or an array of layer names)";
  static bool Load(const Json& j, LayerMask& out, FieldLoadContext&);
  static Json Dump(const LayerMask& v) { return v.bits; }
};

template <>
struct FieldTraits<TextAsset> {
  static constexpr const char* kExpected = "an asset ({\"asset\": path under the data folder})";
  static bool Load(const Json& j, TextAsset& out, FieldLoadContext& ctx) {
    if (j.is_null()) {
      out = {};
      return true;
    }
    if (!j.is_object() || !j.contains("asset") || !j["asset"].is_string()) return false;
    std::string error;
    out.path = j["asset"].get<std::string>();
    // The path is kept even when the read fails, and the result is still true, since the context
    // has the precise error.
    if (!ctx.ReadAsset(out.path, out.text, error)) ctx.Error(error);
    return true;
  }
  static Json Dump(const TextAsset& v) { return Json{{"asset", v.path}}; }
};

// A template name is offered to the context for deferral first. If that gives a builder, the
// reference holds the name and the builder and no object yet; otherwise the same JSON goes through
// ResolveObject, as a plain {"ref": path} does, and the name is kept beside the object found.
template <>
struct FieldTraits<TemplateRef> {
  static constexpr const char* kExpected = "a template ({\"template\": name}) or an object reference ({\"ref\": path})";
  static bool Load(const Json& j, TemplateRef& out, FieldLoadContext& ctx) {
    // Cleared first, so null, or a reference that cannot be resolved, leaves it empty rather than
    // holding the old target.
    out = {};
    if (j.is_null()) return true;
    if (!j.is_object()) return false;
    std::string name;
    if (const auto t = j.find("template"); t != j.end() && t->is_string()) {
      name = t->get<std::string>();
      if (std::shared_ptr<TemplateBuilder> builder = ctx.DeferTemplate(name)) {
        out = TemplateRef(std::move(name), nullptr, builder);
        return true;
      }
    }
    if (GameObject* go = ctx.ResolveObject(j)) out = TemplateRef(std::move(name), go, {});
    return true;  // or the context has reported why not
  }
  static Json Dump(const TemplateRef& v) {
    if (!v.name().empty()) return Json{{"template", v.name()}};
    const GameObject* go = v.get();
    return go ? Json{{"ref", go->name()}} : Json(nullptr);
  }
};

// Enums travel as integers, held to the range of the underlying type, not to the named
// enumerators: with a uint8_t underneath, 200 loads even if no enumerator has it, and 300 is
// refused.
template <class E>
struct FieldTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
  static constexpr const char* kExpected = "an integer";
  static bool Load(const Json& j, E& out, FieldLoadContext&) {
    using U = std::underlying_type_t<E>;
    std::int64_t v = 0;
    if (!JsonToInteger(j, std::int64_t(std::numeric_limits<U>::min()), std::int64_t(std::numeric_limits<U>::max()), v))
      return false;
    out = E(U(v));
    return true;
  }
  static Json Dump(const E& v) { return int(v); }
};

/// Plain value fields are copied as they are by a clone (as bytes where that is the same).
template <class V>
struct CopyTraits {
  static constexpr bool kPlain = std::is_trivially_copyable_v<V>;
  static void Copy(const V& src, V& dst, const CloneMap&) { dst = src; }
};

template <class T>
struct CopyTraits<Ref<T>> {
  // False even if a Ref could be copied as bytes: such a copy would still point into the source's
  // tree.
  static constexpr bool kPlain = false;
  static void Copy(const Ref<T>& src, Ref<T>& dst, const CloneMap& map);
};
template <class V>
struct CopyTraits<std::vector<V>> {
  static constexpr bool kPlain = false;
  static void Copy(const std::vector<V>& src, std::vector<V>& dst, const CloneMap& map) {
    // Element by element rather than by assigning the vector, so that references inside, also in
    // nested lists, go through the map.
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i) CopyTraits<V>::Copy(src[i], dst[i], map);
  }
};

template <class T>
struct FieldTraits<Ref<T>> {
  static constexpr const char* kExpected =
      std::is_same_v<T, GameObject> ? "an object reference ({\"ref\": path} or {\"template\": name})"
                                    : "a component reference ({\"ref\": path, \"component\": type})";
  static bool Load(const Json& j, Ref<T>& out, FieldLoadContext& ctx);
  static Json Dump(const Ref<T>& v);
};

template <class V>
struct FieldTraits<std::vector<V>> {
  static constexpr const char* kExpected = "an array";
  static bool Load(const Json& j, std::vector<V>& out, FieldLoadContext& ctx) {
    if (!j.is_array()) return false;
    // With clear before resize every element starts from its default, so nothing of a previous
    // list shows through where an element's load leaves its value alone.
    out.clear();
    out.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      if (!FieldTraits<V>::Load(j[i], out[i], ctx)) {
        ctx.Error("element " + std::to_string(i) + ": expected " + FieldTraits<V>::kExpected);
        return false;
      }
    }
    return true;
  }
  static Json Dump(const std::vector<V>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(FieldTraits<V>::Dump(e));
    return a;
  }
};

namespace detail {
inline std::string NumberText(double v) {
  nlohmann::json j = v;
  // Whole numbers are shown without a fraction: nlohmann writes the double 5 as "5.0" and the
  // integer as "5". Below 1e15 the conversion to int64 is exact; from there on the double is kept.
  if (v == std::floor(v) && std::abs(v) < 1e15) j = std::int64_t(v);
  return j.dump();
}

// One number against its limit; false when it is refused.
template <class N>
bool ApplyLimit(N& v, const FieldLimit& limit, FieldLoadContext& ctx, const std::string& where) {
  const double d = double(v);
  // Both ends are allowed. With a limit of 0 to 10, 12 becomes 10 with a warning if the limit
  // clamps; otherwise it is an error and the value stays at 12.
  if (d >= limit.lo && d <= limit.hi) return true;
  const std::string range = NumberText(limit.lo) + " to " + NumberText(limit.hi);
  if (!limit.clamp) {
    ctx.Error(where + NumberText(d) + " is out of range (expected " + range + ")");
    return false;
  }
  v = N(d < limit.lo ? limit.lo : limit.hi);
  ctx.Warn(where + NumberText(d) + " is past the limit of " + range + "; using " + NumberText(double(v)));
  return true;
}

// Every number a field holds, checked against the field's limit.
template <class V>
bool LimitEach(V& v, const FieldLimit& limit, FieldLoadContext& ctx, const std::string& where = "") {
  // The where text grows as the call descends: for a list of Vec3, a bad y in the third element is
  // reported as "element 2: [1] " followed by the value. The first refused number ends the walk,
  // so later ones are neither clamped nor reported.
  if constexpr (std::is_arithmetic_v<V> && !std::is_same_v<V, bool>) {
    return ApplyLimit(v, limit, ctx, where);
  } else if constexpr (std::is_same_v<V, Vec2> || std::is_same_v<V, Vec3> || std::is_same_v<V, Vec4> ||
                       std::is_same_v<V, Vec2i>) {
    for (int i = 0; i < V::length(); ++i)
      if (!ApplyLimit(v[i], limit, ctx, where + "[" + std::to_string(i) + "] ")) return false;
    return true;
  } else {
    for (size_t i = 0; i < v.size(); ++i)
      if (!LimitEach(v[i], limit, ctx, where + "element " + std::to_string(i) + ": ")) return false;
    return true;
  }
}

// Decides at compile time whether Field accepts a limit. It must name the same types as the
// branches of LimitEach, or a plain value would fall to the list branch there and be asked for its
// size(). Enums are not arithmetic types and so take no limit.
template <class V>
struct Limitable {
  static constexpr bool value = (std::is_arithmetic_v<V> && !std::is_same_v<V, bool>) || std::is_same_v<V, Vec2> ||
                                std::is_same_v<V, Vec3> || std::is_same_v<V, Vec4> || std::is_same_v<V, Vec2i>;
};
template <class E>
struct Limitable<std::vector<E>> : Limitable<E> {};
}  // namespace detail

// --- argument conversion for operations called by name ---

namespace detail {
template <class A>
bool ArgFromJson(const Json& j, A& out) {
  using D = std::decay_t<A>;
  if constexpr (std::is_same_v<D, float>) {
    return JsonToFloat(j, out);
  } else if constexpr (std::is_same_v<D, int>) {
    return JsonToInt(j, INT32_MIN, INT32_MAX, out);
  } else if constexpr (std::is_same_v<D, bool>) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<D, std::string>) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
  } else if constexpr (std::is_same_v<D, Vec3>) {
    return LoadFloats<3>(j, &out.x);
  } else {
    static_assert(sizeof(D) == 0, "unsupported argument type for an operation called by name");
  }
}

// Converts the arguments, then calls. args must hold one entry per parameter: Method has checked
// the count, and nothing here does.
template <class T, class R, class... A, size_t... I>
bool CallWithJson(T& self, R (T::*fn)(A...), const Json& args, std::string* error,
                  std::index_sequence<I...>) {
  // Decayed copies, so that a parameter taken by const reference has an object to bind to that
  // lives until the call returns.
  std::tuple<std::decay_t<A>...> values;
  bool ok = true;
  ((ok = ok && ArgFromJson(args[I], std::get<I>(values))), ...);
  if (!ok) {
    if (error) *error = "argument of the wrong kind";
    return false;
  }
  (self.*fn)(std::get<I>(values)...);
  return true;
}
}  // namespace detail

/// Fluent registration of one component type.
template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(&info) {}

  template <class V, class C>
  TypeBuilder& Field(std::string name, V C::*member) {
    return AddField(std::move(name), member, std::nullopt);
  }
  /// A numeric field whose values are checked against limit as they load.
  template <class V, class C>
  TypeBuilder& Field(std::string name, V C::*member, FieldLimit limit) {
    static_assert(detail::Limitable<V>::value, "a limit applies to numeric fields only");
    return AddField(std::move(name), member, limit);
  }

  // Takes non-const member functions only, since the pointer type has no const. C may be a base of
  // T, so an operation can be registered for a type that merely inherits it.
  template <class R, class C, class... A>
  TypeBuilder& Method(std::string name, R (C::*fn)(A...)) {
    static_assert(std::is_base_of_v<C, T>);
    MethodInfo m;
    m.name = name;
    m.arity = sizeof...(A);
    m.call = [fn](Component& c, const Json& args, std::string* error) {
      // Anything but an array counts as no arguments, so a method without parameters can be called
      // with null.
      const size_t given = args.is_array() ? args.size() : 0;
      if (given != sizeof...(A)) {
        if (error) *error = "expects " + std::to_string(sizeof...(A)) + " argument(s), got " + std::to_string(given);
        return false;
      }
      // Down to T first, then up to C, which need not derive from Component itself. The first cast
      // is unchecked: the caller must pass a component that is a T.
      return detail::CallWithJson(static_cast<C&>(static_cast<T&>(c)), fn, args, error,
                                  std::index_sequence_for<A...>{});
    };
    Replace(info_->methods, std::move(m));
    return *this;
  }

  /// Takes over the fields and operations registered for a base class.
  template <class B>
  TypeBuilder& Inherit();

 private:
  template <class V, class C>
  TypeBuilder& AddField(std::string name, V C::*member, std::optional<FieldLimit> limit) {
    static_assert(std::is_base_of_v<C, T>);
    FieldInfo f;
    f.name = name;
    f.expected = FieldTraits<V>::kExpected;
    f.limit = limit;
    f.load = [member, limit](Component& c, const Json& j, FieldLoadContext& ctx) {
      V& value = static_cast<T&>(c).*member;
      if (!FieldTraits<V>::Load(j, value, ctx)) {
        ctx.Error(std::string("expected ") + FieldTraits<V>::kExpected);
        // The field may be partly written by now, as LoadFloats and the list loader write in
        // place; limits are not applied to it.
        return;
      }
      if constexpr (detail::Limitable<V>::value) {
        if (limit) detail::LimitEach(value, *limit, ctx);
      } else {
        (void)limit;  // a type without limits is given none
      }
    };
    f.copy = [member](const Component& src, Component& dst, const CloneMap& map) {
      CopyTraits<V>::Copy(static_cast<const T&>(src).*member, static_cast<T&>(dst).*member, map);
    };
    f.dump = [member](const Component& c) { return FieldTraits<V>::Dump(static_cast<const T&>(c).*member); };
    if constexpr (CopyTraits<V>::kPlain) {
      // Size and offset are enough to copy a plain value as bytes. The offset is measured on a
      // live object from its Component part, which need not be where T begins.
      f.plainSize = uint32_t(sizeof(V));
      f.offsetIn = [member](const Component& c) {
        const V& value = static_cast<const T&>(c).*member;
        return reinterpret_cast<const char*>(&value) - reinterpret_cast<const char*>(&c);
      };
    }
    Replace(info_->fields, std::move(f));
    // Done after a change to the field list, so that no clone plan made from the old list is used
    // with the new one.
    info_->ForgetClonePlan();
    return *this;
  }

  // One entry per name: registering a name again overwrites the entry and keeps its place in the
  // list, while a new name goes to the end.
  template <class E>
  static void Replace(std::vector<E>& list, E e) {
    for (auto& existing : list) {
      if (existing.name == e.name) {
        existing = std::move(e);
        return;
      }
    }
    list.push_back(std::move(e));
  }
  TypeInfo* info_;
};

template <class T>
TypeBuilder<T> TypeRegistry::Register(std::string name) {
  TypeInfo& info = Entry(typeid(T), std::move(name));
  info.isBehaviour = std::is_base_of_v<Behaviour, T>;
  info.hooks = detail::DetectHooks<T>();
  // Abstract types and types without a default constructor are given no create function here; they
  // can still be registered, for others to Inherit from.
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    info.create = [] { return std::unique_ptr<Component>(new T()); };
  }
  return TypeBuilder<T>(info);
}

template <class T>
template <class B>
TypeBuilder<T>& TypeBuilder<T>::Inherit() {
  const TypeInfo& base = TypeRegistry::Global().Get<B>();
  // Copied as they stand now, so B must have its fields registered first. Names already in the
  // list are replaced by B's, so a type that redefines an inherited name calls Inherit before its
  // own Field. The copied lambdas cast to B, which a derived object also is.
  for (const FieldInfo& f : base.fields) Replace(info_->fields, FieldInfo(f));
  for (const MethodInfo& m : base.methods) Replace(info_->methods, MethodInfo(m));
  info_->ForgetClonePlan();
  return *this;
}

// Reference fields: a clone's references into its own tree follow the copy.
template <class T>
void CopyTraits<Ref<T>>::Copy(const Ref<T>& src, Ref<T>& dst, const CloneMap& map) {
  T* target = src.get();
  if (!target) {
    dst = nullptr;
    return;
  }
  if constexpr (std::is_base_of_v<GameObject, T>) {
    dst = Ref<T>(static_cast<T*>(map.Map(target)));
  } else {
    // The cast is unchecked and relies on the map giving back a component of the source's own
    // type.
    dst = Ref<T>(static_cast<T*>(map.MapComponent(target)));
  }
}

// Only null clears the reference. When the target is not found, or is not a T, the context holds
// the error and out keeps what it had.
template <class T>
bool FieldTraits<Ref<T>>::Load(const Json& j, Ref<T>& out, FieldLoadContext& ctx) {
  if (j.is_null()) {
    out = nullptr;
    return true;
  }
  if (!j.is_object()) return false;
  if constexpr (std::is_base_of_v<GameObject, T>) {
    GameObject* go = ctx.ResolveObject(j);
    if (!go) return true;  // the context has reported why
    out = Ref<T>(go);
  } else {
    Component* c = ctx.ResolveComponent(j, typeid(T), ctx.ComponentTypeName(typeid(T)));
    if (!c) return true;
    T* typed = dynamic_cast<T*>(c);
    if (!typed) {
      ctx.Error(std::string("the referenced component is not a ") + std::string(ctx.ComponentTypeName(typeid(T))));
      return true;
    }
    out = Ref<T>(typed);
  }
  return true;
}

template <class T>
Json FieldTraits<Ref<T>>::Dump(const Ref<T>& v) {
  T* p = v.get();
  if (!p) return nullptr;
  if constexpr (std::is_base_of_v<GameObject, T>) {
    return Json{{"ref", p->name()}};
  } else {
    return Json{{"ref", p->gameObject().name()}, {"component", p->type().name}};
  }
}

}  // namespace platform
