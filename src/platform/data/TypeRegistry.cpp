/*
 * Turns the names used in level data into layer numbers, component types, fields and methods, and
 * prepares what cloning needs. Layer names and the global registry live in function-local statics,
 * so they are built on first use and shared by the whole process. Cloning uses two parts: a map
 * that redirects references into the copied tree, and a per-type plan that gathers touching plain
 * fields into byte runs.
 */
#include "platform/data/TypeRegistry.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/scene/GameObject.h"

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
  // Unused slots hold an empty name and are skipped, so looking up "" gives -1, not the first free
  // layer.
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

// Components pair up by position: the one at index i of the source maps to index i of the copy, so
// the copy must already hold its components in the same order. The source must not be null.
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

const TypeInfo::ClonePlan& TypeInfo::LearnClonePlan(const Component& sample) const {
  ClonePlan plan;
  std::vector<ClonePlan::Run> plain;
  for (const FieldInfo& f : fields) {
    if (f.plainSize > 0 && f.offsetIn) {
      plain.push_back({f.offsetIn(sample), f.plainSize});
    } else {
      plan.others.push_back(&f);
    }
  }
  // Merging looks at the last run alone, so the fields must come in offset order.
  std::sort(plain.begin(), plain.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  // Only fields that touch join a run: a gap may hold run-time state a copy starts without.
  for (const ClonePlan::Run& r : plain) {
    // Fields of 4 bytes at 8, 12 and 20 give the runs {8, 8} and {20, 4}.
    if (!plan.runs.empty() && r.at <= plan.runs.back().at + std::ptrdiff_t(plan.runs.back().size)) {
      ClonePlan::Run& run = plan.runs.back();
      run.size = uint32_t(std::max(run.at + std::ptrdiff_t(run.size), r.at + std::ptrdiff_t(r.size)) - run.at);
    } else {
      plan.runs.push_back(r);
    }
  }
  clonePlan_ = std::move(plan);
  return *clonePlan_;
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
  // The index is the entry's place in types_, which is what At() takes.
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

}  // namespace platform
