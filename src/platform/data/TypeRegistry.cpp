#include "platform/data/TypeRegistry.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>

#include "platform/scene/Scene.h"

namespace platform {

namespace {
std::array<std::string, 32>& LayerTable() {
  static std::array<std::string, 32> names = [] {
    std::array<std::string, 32> n;
    n[0] = "Default";
    return n;
  }();
  return names;
}
}  // namespace

int LayerNames::Find(std::string_view name) {
  auto& t = LayerTable();
  for (int i = 0; i < 32; ++i)
    if (!t[i].empty() && t[i] == name) return i;
  return -1;
}
void LayerNames::Set(int layer, std::string name) {
  if (layer >= 0 && layer < 32) LayerTable()[layer] = std::move(name);
}
std::string_view LayerNames::Name(int layer) {
  return layer >= 0 && layer < 32 ? std::string_view(LayerTable()[layer]) : std::string_view();
}

GameObject* CloneMap::Map(GameObject* source) const {
  for (auto& [from, to] : pairs_)
    if (from == source) return to;
  return source;
}

Component* CloneMap::MapComponent(Component* source) const {
  const GameObject* owner = &source->gameObject();
  for (auto& [from, to] : pairs_) {
    if (from != owner) continue;
    const auto comps = from->components();
    for (size_t i = 0; i < comps.size(); ++i)
      if (comps[i] == source) return to->components()[i];
  }
  return source;
}

const FieldInfo* TypeInfo::FindField(std::string_view n) const {
  for (const FieldInfo& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const MethodInfo* TypeInfo::FindMethod(std::string_view n) const {
  for (const MethodInfo& m : methods)
    if (m.name == n) return &m;
  return nullptr;
}

TypeRegistry& TypeRegistry::Global() {
  static TypeRegistry registry;
  return registry;
}

TypeInfo& TypeRegistry::Entry(std::type_index cpp, std::string name) {
  if (auto it = byCpp_.find(cpp); it != byCpp_.end()) return *it->second;
  auto info = std::make_unique<TypeInfo>();
  info->name = name;
  info->cppType = cpp;
  info->index = uint32_t(types_.size());
  TypeInfo* raw = info.get();
  types_.push_back(std::move(info));
  byCpp_[cpp] = raw;
  byName_[name] = raw;
  return *raw;
}

const TypeInfo* TypeRegistry::Find(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::Find(std::type_index type) const {
  auto it = byCpp_.find(type);
  return it == byCpp_.end() ? nullptr : it->second;
}

void TypeRegistry::Fail(const char* cppName) {
  spdlog::critical("component type {} was used before it was registered", cppName);
  std::abort();
}

bool FieldTraits<Color>::Load(const Json& j, Color& out, FieldLoadContext&) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    for (size_t i = 1; i < s.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    auto channel = [&](size_t at) { return float(std::strtol(s.substr(at, 2).c_str(), nullptr, 16)) / 255.0f; };
    out.rgba = Vec4(channel(1), channel(3), channel(5), s.size() == 9 ? channel(7) : 1.0f);
    return true;
  }
  if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    float v[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < j.size(); ++i)
      if (!JsonToFloat(j[i], v[i])) return false;
    out.rgba = Vec4(v[0], v[1], v[2], v[3]);
    return true;
  }
  return false;
}

bool FieldTraits<LayerMask>::Load(const Json& j, LayerMask& out, FieldLoadContext& ctx) {
  if (j.is_number()) {
    int64_t v = 0;
    if (!JsonToInteger(j, 0, int64_t(UINT32_MAX), v)) return false;
    out.bits = uint32_t(v);
    return true;
  }
  if (!j.is_array()) return false;
  out.bits = 0;
  for (const Json& e : j) {
    if (!e.is_string()) return false;
    const int layer = LayerNames::Find(e.get<std::string>());
    if (layer < 0) {
      ctx.Error("unknown layer '" + e.get<std::string>() + "'");
      return true;
    }
    out.bits |= 1u << layer;
  }
  return true;
}

}  // namespace platform
