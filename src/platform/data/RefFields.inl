#pragma once
// Reference fields need the scene graph's types; Scene.h includes this after them.

namespace platform {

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
    dst = Ref<T>(static_cast<T*>(map.MapComponent(target)));
  }
}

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
