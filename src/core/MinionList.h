#pragma once
// An ordered list of minions: the drawer's current stroke, an obstacle's counted minions and a
// gate's multiplied minions and copies.

#include <algorithm>
#include <vector>

#include "platform/base/WarmHeap.h"
#include "platform/scene/Scene.h"

class MinionScript;

class MinionList {
 public:
  // A template so that MinionScript need only be complete where minions are added.
  template <class M = MinionScript>
  void Add(M* m) {
    items_.emplace_back(platform::Ref<MinionScript>(m));
  }
  bool Contains(const MinionScript* m) const {
    return std::any_of(items_.begin(), items_.end(), [m](const auto& r) { return r.raw() == m && r.get(); });
  }
  /// Removes the first entry of m, if any.
  void Remove(const MinionScript* m) {
    auto it = std::find_if(items_.begin(), items_.end(), [m](const auto& r) { return r.raw() == m && r.get(); });
    if (it != items_.end()) items_.erase(it);
  }
  void Clear() { items_.clear(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void Reserve(size_t n) { items_.reserve(n); }
  /// Room for this many more entries, its pages touched now (a gate's burst adds hundreds in a
  /// step).
  void KeepRoom(size_t n) { platform::memory::KeepRoom(items_, n); }
  /// Entries in order; an entry whose minion is gone tests absent.
  const std::vector<platform::Ref<MinionScript>>& items() const { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<platform::Ref<MinionScript>> items_;
};
