#pragma once
// A template that the level data names and the game may never use (a list of levels, of which
// one is played). The load checks it as if it built it, so a broken file is still the load's
// error; a template built from the very same bytes earlier in the process (another host, the
// reload after a level) is left to be built the first time it is asked for.

#include <memory>
#include <string>

#include "platform/scene/Ref.h"

namespace platform {

class GameObject;

/// Builds a template on request: the loader that checked it.
class TemplateBuilder {
 public:
  virtual ~TemplateBuilder() = default;
  virtual GameObject* Build(const std::string& name, std::string* error) = 0;
};

/// In data: {"template": "levels/level_01"} (or {"ref": path}, resolved at once).
class TemplateRef {
 public:
  TemplateRef() = default;
  TemplateRef(std::string name, GameObject* built, std::weak_ptr<TemplateBuilder> builder);

  /// The template, built now when it has not been; null, with why, when it cannot be.
  GameObject* get(std::string* error = nullptr) const;
  /// The template's name in the data; empty for a reference to an object.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  mutable Ref<GameObject> built_;
  std::weak_ptr<TemplateBuilder> builder_;
};

}  // namespace platform
