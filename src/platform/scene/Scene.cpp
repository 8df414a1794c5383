#include "platform/scene/Scene.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/base/WarmHeap.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/scene/Behaviour.h"
#include "platform/scene/Services.h"
#include "platform/tween/Tween.h"

namespace platform {

// --- Transform ---------------------------------------------------------------------------------

namespace {

// glm's products written out term for term, in its order and with its operands in its order (so
// the very same bits), one operation a statement so that nothing is fused: glm's vector helpers
// are called out of line here, and each call stalls reloading what it has just stored.
Vec4 Times(const Mat4& m, const Vec4& v) {
  Vec4 r;
  for (int i = 0; i < 4; ++i) {
    const float a = m[0][i] * v[0];
    const float b = m[1][i] * v[1];
    const float c = m[2][i] * v[2];
    const float d = m[3][i] * v[3];
    const float ab = a + b;
    const float cd = c + d;
    r[i] = ab + cd;
  }
  return r;
}

Mat4 Times(const Mat4& x, const Mat4& y) {
  Mat4 r;
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 4; ++i) {
      const float a = x[0][i] * y[c][0];
      const float b = x[1][i] * y[c][1];
      const float d = x[2][i] * y[c][2];
      const float e = x[3][i] * y[c][3];
      float sum = a + b;
      sum = sum + d;
      r[c][i] = sum + e;
    }
  }
  return r;
}

// glm::translate(Mat4(1.0f), p) * glm::mat4_cast(q) * glm::scale(Mat4(1.0f), s).
Mat4 LocalMatrix(const Vec3& p, const Quat& q, const Vec3& s) {
  const Mat4 identity(1.0f);
  Mat4 translate = identity;
  for (int i = 0; i < 4; ++i) {
    const float a = identity[0][i] * p[0];
    const float b = identity[1][i] * p[1];
    const float c = identity[2][i] * p[2];
    float sum = a + b;
    sum = sum + c;
    translate[3][i] = sum + identity[3][i];
  }
  Mat4 scale;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) scale[k][i] = identity[k][i] * s[k];
  scale[3] = identity[3];
  return Times(Times(translate, glm::mat4_cast(q)), scale);
}

}  // namespace

void Transform::SetLocalRotation(const Quat& q) {
  const bool finite = std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
  const float len = finite ? glm::length(q) : 0.0f;
  localRotation_ = len > 1e-6f ? q / len : IdentityRotation();
  Changed(kMatrixKnown | kRotationKnown);
}

void Transform::Forget() {
  known_ = 0;
  ForgetBelow(kAllKnown);
}

void Transform::ForgetBelow(uint8_t what) {
  for (Transform* child : children_) child->Changed(what);
}

Vec3 Transform::PositionUnderParent() const { return Vec3(Times(parent_->LocalToWorld(), Vec4(localPosition_, 1.0f))); }

Quat Transform::RotationUnderParent() const {
  if (!(known_ & kRotationKnown)) {
    known_ |= kRotationKnown;
    worldRotation_ = parent_->rotation() * localRotation_;
  }
  return worldRotation_;
}

Vec3 Transform::ScaleUnderParent() const {
  if (!(known_ & kScaleKnown)) {
    known_ |= kScaleKnown;
    worldScale_ = parent_->lossyScale() * localScale_;
  }
  return worldScale_;
}

const Mat4& Transform::LocalToWorld() const {
  if (!(known_ & kMatrixKnown)) {
    const Mat4 m = LocalMatrix(localPosition_, localRotation_, localScale_);
    localToWorld_ = parent_ ? Times(parent_->LocalToWorld(), m) : m;
    known_ |= kMatrixKnown;
  }
  return localToWorld_;
}

void Transform::SetPositionUnderParent(const Vec3& world) {
  const Vec3 w = Sanitized(world);
  // The bodies Bullet moves under one scrolling parent are written back one after another: the
  // parent's inverse is the one just made for the same matrix, to the bit.
  struct LastInverse {
    Mat4 of{0.0f};
    Mat4 inverse{0.0f};
    bool known = false;
  };
  thread_local LastInverse last;
  const Mat4& m = parent_->LocalToWorld();
  if (!last.known || std::memcmp(&last.of, &m, sizeof m) != 0) {
    last.of = m;
    last.inverse = glm::inverse(m);
    last.known = true;
  }
  localPosition_ = Sanitized(Vec3(Times(last.inverse, Vec4(w, 1.0f))));
  Changed(kMatrixKnown);
}

void Transform::SetRotation(const Quat& world) {
  if (!parent_) {
    SetLocalRotation(world);
    return;
  }
  SetLocalRotation(glm::inverse(parent_->rotation()) * world);
}

void Transform::Translate(const Vec3& delta, Space space) {
  const Vec3 d = space == Space::Self ? rotation() * Sanitized(delta) : Sanitized(delta);
  SetPosition(position() + d);
}

bool Transform::IsChildOf(const Transform& ancestor) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &ancestor) return true;
  return false;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_) return;
  // Refuse cycles and mixing template objects with live ones.
  if (parent && (parent->IsChildOf(*this) || parent->owner_->isTemplate() != owner_->isTemplate())) {
    spdlog::warn("refused to parent '{}' under '{}'", owner_->name(), parent->owner_->name());
    return;
  }
  const Vec3 worldPos = position();
  const Quat worldRot = rotation();
  const Vec3 worldScale = lossyScale();
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  Forget();
  if (worldPositionStays) {
    SetPosition(worldPos);
    SetRotation(worldRot);
    const Vec3 ps = parent_ ? parent_->lossyScale() : Vec3(1.0f);
    SetLocalScale(Vec3(ps.x != 0 ? worldScale.x / ps.x : 0.0f, ps.y != 0 ? worldScale.y / ps.y : 0.0f,
                       ps.z != 0 ? worldScale.z / ps.z : 0.0f));
  }
  owner_->RefreshActive(parent_ ? parent_->owner_->activeInHierarchy() : true);
}

// --- GameObject --------------------------------------------------------------------------------

namespace {
// The delayed destructions' heap order: the earliest due on top, the earlier asked among equals.
constexpr auto DueLater = [](const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; };
}  // namespace

GameObject::GameObject(Scene& scene, ObjectId id, bool isTemplate, std::shared_ptr<const std::string> name)
    : isTemplate_(isTemplate), transform_(*this), scene_(&scene), id_(id), name_(std::move(name)) {}

const std::string& GameObject::tag() const {
  static const std::string untagged(kUntagged);
  return tag_ ? *tag_ : untagged;
}

GameObject::~GameObject() {
  for (Component* c : components_) delete c;
}

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  RefreshActive(transform_.parent() ? transform_.parent()->gameObject().activeInHierarchy() : true);
}

void GameObject::RefreshActive(bool parentActive) {
  const bool now = parentActive && activeSelf_;
  if (now != activeInHierarchy_) {
    activeInHierarchy_ = now;
    if (!isTemplate_) {
      for (Component* c : components_)
        if (c->awake_) c->OnActiveChanged(now);
    }
  }
  for (Transform* child : transform_.children()) child->gameObject().RefreshActive(activeInHierarchy_);
}

Component& GameObject::AddComponent(const TypeInfo& type) {
  assert(type.create && "type cannot be created by name");
  Component* c = type.create().release();
  c->owner_ = this;
  c->type_ = &type;
  components_.push_back(c);
  scene_->RegisterComponent(*c);
  return *c;
}

// --- Scene -------------------------------------------------------------------------------------

void Scene::InitActive(GameObject& object, bool parentActive) {
  object.activeInHierarchy_ = parentActive && object.activeSelf_;
  for (Transform* child : object.transform().children()) InitActive(child->gameObject(), object.activeInHierarchy_);
}

Scene::Scene(Services& services, FrameLoopSettings settings)
    : services_(&services),
      settings_(settings),
      routines_(std::make_unique<RoutineScheduler>()),
      tweens_(std::make_unique<TweenManager>()) {
  if (!(settings_.fixedDeltaTime > 0.0f)) settings_.fixedDeltaTime = 0.02f;
  if (!(settings_.maxFrameTime > 0.0f)) settings_.maxFrameTime = 0.1f;
  settings_.maxFixedStepsPerFrame = std::max(1, settings_.maxFixedStepsPerFrame);
  time_.fixedDeltaTime = settings_.fixedDeltaTime;
}

Scene::~Scene() {
  Clear();
  if (active_ == this) active_ = nullptr;
}

GameObject& Scene::NewObject(std::string name, bool isTemplate) {
  return NewObject(std::make_shared<const std::string>(std::move(name)), isTemplate);
}

GameObject& Scene::NewObject(std::shared_ptr<const std::string> name, bool isTemplate) {
  const ObjectId id = objects_.Insert();
  ObjectSlot& slot = objects_.At(id.index);
  // Made with its name: every name is shared, and each hand-over of one is a locked count.
  slot.object = std::make_unique<GameObject>(*this, id, isTemplate, std::move(name));
  slot.serial = nextSerial_++;
  ++madeSinceRoom_;
  ++liveCount_;
  return *slot.object;
}

GameObject& Scene::CreateObject(std::string name) { return NewObject(std::move(name), false); }

GameObject& Scene::CreateTemplateObject(std::string name) { return NewObject(std::move(name), true); }

namespace {

// Appends a member to a list, returning the number it keeps. Only after four billion joins do
// the numbers run out: the list is numbered afresh then, each member told its new number.
template <class T, class Joins, class SetNumber>
uint32_t Join(std::vector<T*>& list, Joins& joins, T* member, SetNumber setNumber) {
  if (joins.next == UINT32_MAX) {
    for (uint32_t i = 0; i < list.size(); ++i) {
      joins.numbers[i] = i;
      if (list[i]) setNumber(*list[i], i);
    }
    joins.next = uint32_t(list.size());
  }
  list.push_back(member);
  joins.numbers.push_back(joins.next);
  return joins.next++;
}

// Where the member that joined with this number stands.
template <class Joins>
uint32_t PlaceOf(const Joins& joins, uint32_t number) {
  return uint32_t(std::lower_bound(joins.numbers.begin(), joins.numbers.end(), number) - joins.numbers.begin());
}

}  // namespace

void Scene::RegisterComponent(Component& c) {
  const TypeInfo& type = c.type();
  if (byType_.size() <= type.index) {
    byType_.resize(type.index + 1);
    typeJoins_.resize(type.index + 1);
  }
  c.typeSlot_ = Join(byType_[type.index], typeJoins_[type.index], &c, [](Component& m, uint32_t i) { m.typeSlot_ = i; });
  if (c.gameObject().isTemplate()) return;
  if (type.isBehaviour) {
    auto& b = static_cast<Behaviour&>(c);
    if (type.hooks & kHookUpdate) {
      c.updateSlot_ = Join(updaters_, updaterJoins_, &b, [](Component& m, uint32_t i) { m.updateSlot_ = i; });
    }
    if (type.hooks & kHookFixedUpdate) {
      c.fixedSlot_ = Join(fixedUpdaters_, fixedJoins_, &b, [](Component& m, uint32_t i) { m.fixedSlot_ = i; });
    }
    pendingStart_.push_back(&b);
  }
}

std::span<Component* const> Scene::ComponentsOfType(const TypeInfo& type) const {
  if (type.index >= byType_.size()) return {};
  return byType_[type.index];
}

void Scene::Awaken(GameObject& root) {
  if (root.isTemplate()) return;
  // Components see a complete object tree: awaken after every field and child is in place.
  for (Component* c : root.components_) {
    if (!c->awake_) {
      c->awake_ = true;
      c->Awake();
    }
  }
  for (Transform* child : root.transform().children()) Awaken(child->gameObject());
}

namespace {
// memcpy(d, s, n) for a run of fields. Runs are a few bytes (a number, a colour, a vector or
// three): two moves of 4, 8 or 16 bytes that meet or overlap inside the run copy it without a
// call, the overlap written twice with the same bytes (s and d are two components).
[[gnu::always_inline]] inline void CopyRun(char* d, const char* s, uint32_t n) {
  const auto both = [&]<size_t kWidth>() {
    char head[kWidth], tail[kWidth];
    std::memcpy(head, s, kWidth);
    std::memcpy(tail, s + n - kWidth, kWidth);
    std::memcpy(d, head, kWidth);
    std::memcpy(d + n - kWidth, tail, kWidth);
  };
  if (n >= 4 && n <= 8) {
    both.template operator()<4>();
  } else if (n > 8 && n <= 16) {
    both.template operator()<8>();
  } else if (n > 16 && n <= 32) {
    both.template operator()<16>();
  } else {
    std::memcpy(d, s, n);
  }
}

// Sized once: appending to a copy grows it a second time once the name outgrows the string's
// own buffer, and a copy of a copy always does.
std::string CloneName(const std::string& name) {
  constexpr std::string_view kSuffix = "(Clone)";
  std::string out;
  out.reserve(name.size() + kSuffix.size());
  out += name;
  out += kSuffix;
  return out;
}
}  // namespace

const std::shared_ptr<const std::string>& Scene::CloneNameOf(const GameObject& source) {
  for (const CopiedName& known : cloneNames_)
    if (known.from == source.name_) return known.to;
  CopiedName& made = cloneNames_[nextCloneName_];
  nextCloneName_ = uint8_t((nextCloneName_ + 1) % cloneNames_.size());
  made.from = source.name_;
  made.to = std::make_shared<const std::string>(CloneName(*source.name_));
  return made.to;
}

void Scene::CloneInto(const GameObject& src, GameObject& dst,
                      std::vector<std::pair<const GameObject*, GameObject*>>& map) {
  map.emplace_back(&src, &dst);
  // A copy is made untagged, as most sources are: it takes the source's shared text only when
  // there is one.
  if (src.tag_) dst.tag_ = src.tag_;
  dst.layer_ = src.layer_;
  dst.activeSelf_ = src.activeSelf_;
  dst.transform_.localPosition_ = src.transform_.localPosition_;
  dst.transform_.localRotation_ = src.transform_.localRotation_;
  dst.transform_.localScale_ = src.transform_.localScale_;
  dst.transform_.Changed();
  dst.components_.reserve(src.components_.size());
  dst.transform_.children_.reserve(src.transform_.children_.size());
  for (Component* c : src.components_) {
    Component& copy = *c->type().create().release();
    copy.owner_ = &dst;
    copy.type_ = c->type_;
    dst.components_.push_back(&copy);
    // The scene's lists take the copies in the order of the tree's objects, each object's in
    // its order; registering reads no field, so it need not wait for the fields' copies.
    RegisterComponent(copy);
  }
  for (Transform* child : src.transform_.children()) {
    GameObject& childCopy = NewObject(child->gameObject().name_, dst.isTemplate());
    childCopy.transform_.parent_ = &dst.transform_;
    childCopy.transform_.Changed();
    dst.transform_.children_.push_back(&childCopy.transform_);
    CloneInto(child->gameObject(), childCopy, map);
  }
}

GameObject& Scene::CloneImpl(const GameObject& source, bool asTemplate) {
  GameObject& root = NewObject(asTemplate ? source.name_ : CloneNameOf(source), asTemplate);
  // The scratch list is taken out for the clone: a component's copy never clones, but if one
  // did, it would get a list of its own.
  std::vector<std::pair<const GameObject*, GameObject*>> map;
  map.swap(cloneScratch_);
  map.clear();
  CloneInto(source, root, map);
  // Fields are copied once every copy exists, so references into the tree can follow.
  const CloneMap cloneMap(map);
  for (auto& [from, to] : map) {
    for (size_t i = 0; i < from->components_.size(); ++i) {
      const Component& s = *from->components_[i];
      Component& d = *to->components_[i];
      const TypeInfo::ClonePlan& plan = s.type().PlanFor(s);
      for (const TypeInfo::ClonePlan::Run& run : plan.runs)
        CopyRun(reinterpret_cast<char*>(&d) + run.at, reinterpret_cast<const char*>(&s) + run.at, run.size);
      for (const FieldInfo* f : plan.others) f->copy(s, d, cloneMap);
    }
  }
  cloneScratch_.swap(map);
  return root;
}

GameObject& Scene::CloneAsTemplate(const GameObject& source) {
  GameObject& root = CloneImpl(source, true);
  InitActive(root, true);
  return root;
}

GameObject& Scene::CloneDormant(const GameObject& source) {
  GameObject& root = CloneImpl(source, false);
  root.name_ = source.name_;
  InitActive(root, true);
  return root;
}

void Scene::SetCopyRotation(Transform& t, const Quat& rotation) {
  // A root's identity normalizes to itself, to the bit: most copies and effects are made unturned.
  if (!t.parent_ && IsIdentityBits(rotation)) {
    t.localRotation_ = rotation;
    t.Changed(Transform::kMatrixKnown | Transform::kRotationKnown);
    return;
  }
  t.SetRotation(rotation);
}

GameObject& Scene::Clone(const GameObject& source, const Vec3& position, const Quat& rotation,
                         Transform* parent) {
  // Registration happens with the object's final active state unknown; that is fine because
  // nothing runs until the next phase of the frame.
  GameObject& root = CloneImpl(source, false);
  if (parent) {
    root.transform_.parent_ = parent;
    root.transform_.Forget();
    parent->children_.push_back(&root.transform_);
  }
  root.transform_.SetPosition(position);
  SetCopyRotation(root.transform_, rotation);
  // The new tree's active state follows its place; nobody is told, it has not awoken yet.
  InitActive(root, parent ? parent->gameObject().activeInHierarchy() : true);
  Awaken(root);
  return root;
}

GameObject& Scene::CloneToAwaken(const GameObject& source, const Vec3& position, const Quat& rotation) {
  GameObject& root = CloneImpl(source, false);
  root.transform_.SetPosition(position);
  SetCopyRotation(root.transform_, rotation);
  InitActive(root, true);
  return root;
}

GameObject& Scene::CloneUnder(const GameObject& source, Transform& parent) {
  GameObject& copy = Clone(source, Vec3(0.0f), IdentityRotation(), &parent);
  copy.transform().SetLocalPosition(source.transform().localPosition());
  copy.transform().SetLocalRotation(source.transform().localRotation());
  return copy;
}

void Scene::Destroy(GameObject& object, float delaySeconds) {
  if (clearing_ || object.destroyPending_) return;
  if (std::isfinite(delaySeconds) && delaySeconds > 0.0f) {
    delayedDestroys_.push_back({ObjectRef(&object), time_.time + double(delaySeconds), nextDestroyOrder_++});
    std::push_heap(delayedDestroys_.begin(), delayedDestroys_.end(), DueLater);
    return;
  }
  object.destroyPending_ = true;
  destroyQueue_.emplace_back(&object);
}

void Scene::CollectTree(GameObject& object, std::vector<GameObject*>& out) {
  out.push_back(&object);
  for (Transform* child : object.transform().children()) CollectTree(child->gameObject(), out);
}

void Scene::RemoveNow(GameObject& root) {
  std::vector<GameObject*> tree;
  CollectTree(root, tree);
  for (GameObject* go : tree) {
    for (Component* c : go->components_) {
      if (!go->isTemplate() && c->awake_) c->OnDestroy();
      if (c->type().isBehaviour) routines_->StopAll(static_cast<Behaviour&>(*c));
    }
  }
  if (Transform* parent = root.transform().parent()) {
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &root.transform()), siblings.end());
    root.transform_.parent_ = nullptr;
    root.transform_.Forget();
  }
  for (GameObject* go : tree) {
    for (Component* c : go->components_) {
      const uint32_t type = c->type().index;
      const uint32_t place = PlaceOf(typeJoins_[type], c->typeSlot_);
      byType_[type][place] = nullptr;
      if (holes_.size() <= type) holes_.resize(byType_.size());
      if (holes_[type].count == 0) holedTypes_.push_back(type);
      holes_[type].Add(place);
      if (c->updateSlot_ != UINT32_MAX) {
        const uint32_t at = PlaceOf(updaterJoins_, c->updateSlot_);
        updaters_[at] = nullptr;
        updatersHoles_.Add(at);
      }
      if (c->fixedSlot_ != UINT32_MAX) {
        const uint32_t at = PlaceOf(fixedJoins_, c->fixedSlot_);
        fixedUpdaters_[at] = nullptr;
        fixedUpdatersHoles_.Add(at);
      }
      if (c->type().isBehaviour && !static_cast<Behaviour*>(c)->started_) {
        auto* b = static_cast<Behaviour*>(c);
        std::replace(pendingStart_.begin(), pendingStart_.end(), b, static_cast<Behaviour*>(nullptr));
        pendingStartHoles_ = true;
      }
    }
    listsDirty_ = true;
  }
  for (GameObject* go : tree) {
    --liveCount_;
    objects_.Remove(go->id());
  }
}

namespace {
// Closes up a list's holes from the first one on, keeping its order, and its join numbers with it.
// Past the last hole what is left moves down as one block: the dead of a frame are mostly the
// oldest (a crowd's front), and the long rest behind them is copied, not tested one by one.
template <class T, class Joins, class Holes>
void CloseUp(std::vector<T*>& list, Joins& joins, Holes& holes) {
  const Holes h = std::exchange(holes, Holes{});
  if (h.first >= list.size()) return;
  size_t kept = h.first;
  size_t i = h.first;
  for (uint32_t left = h.count; left > 0 && i < list.size(); ++i) {
    if (!list[i]) {
      --left;
      continue;
    }
    list[kept] = list[i];
    joins.numbers[kept] = joins.numbers[i];
    ++kept;
  }
  const size_t rest = list.size() - i;
  std::copy(list.begin() + ptrdiff_t(i), list.end(), list.begin() + ptrdiff_t(kept));
  std::copy(joins.numbers.begin() + ptrdiff_t(i), joins.numbers.end(), joins.numbers.begin() + ptrdiff_t(kept));
  list.resize(kept + rest);
  joins.numbers.resize(kept + rest);
}
}  // namespace

void Scene::CompactLists() {
  if (!listsDirty_) return;
  // Only the lists a removal left holes in, from their first hole.
  for (const uint32_t type : holedTypes_) {
    CloseUp(byType_[type], typeJoins_[type], holes_[type]);
  }
  holedTypes_.clear();
  CloseUp(updaters_, updaterJoins_, updatersHoles_);
  CloseUp(fixedUpdaters_, fixedJoins_, fixedUpdatersHoles_);
  if (pendingStartHoles_) {
    pendingStart_.erase(std::remove(pendingStart_.begin(), pendingStart_.end(), nullptr), pendingStart_.end());
    pendingStartHoles_ = false;
  }
  listsDirty_ = false;
}

void Scene::Clear() {
  clearing_ = true;
  routines_->Clear();
  tweens_->KillAll();
  for (uint32_t i = 0; i < objects_.capacity(); ++i) {
    if (!objects_.IsLive(i)) continue;
    GameObject& go = *objects_.At(i).object;
    if (!go.transform().parent()) RemoveNow(go);
  }
  destroyQueue_.clear();
  delayedDestroys_.clear();
  delayed_.clear();
  CompactLists();
  clearing_ = false;
}

GameObject* Scene::Find(std::string_view name) const {
  GameObject* best = nullptr;
  uint64_t bestSerial = UINT64_MAX;
  for (uint32_t i = 0; i < objects_.capacity(); ++i) {
    const ObjectSlot& slot = objects_.At(i);
    const GameObject* go = slot.object.get();
    if (go && !go->isTemplate() && go->activeInHierarchy() && go->name() == name && slot.serial < bestSerial) {
      best = slot.object.get();
      bestSerial = slot.serial;
    }
  }
  return best;
}

GameObject* Scene::FindPath(std::string_view path, GameObject* from) const {
  std::vector<GameObject*> roots;
  GameObject* cur = from;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      Transform* parent = cur ? cur->transform().parent() : nullptr;
      if (!parent) return nullptr;
      cur = &parent->gameObject();
    } else {
      GameObject* next = nullptr;
      if (!cur) {
        if (roots.empty()) roots = Roots();
        for (GameObject* root : roots)
          if (root->name() == part) {
            next = root;
            break;
          }
      } else {
        for (Transform* child : cur->transform().children())
          if (child->gameObject().name() == part) {
            next = &child->gameObject();
            break;
          }
      }
      if (!next) return nullptr;
      cur = next;
    }
    if (end == std::string_view::npos) return cur;
    start = end + 1;
  }
}

std::vector<GameObject*> Scene::LiveObjectsInOrder(bool includeTemplates) const {
  std::vector<std::pair<uint64_t, GameObject*>> items;
  for (uint32_t i = 0; i < objects_.capacity(); ++i) {
    const ObjectSlot& slot = objects_.At(i);
    if (slot.object && (includeTemplates || !slot.object->isTemplate())) items.emplace_back(slot.serial, slot.object.get());
  }
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<GameObject*> out;
  out.reserve(items.size());
  for (auto& [serial, go] : items) out.push_back(go);
  return out;
}

std::vector<GameObject*> Scene::FindGameObjectsWithTag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (GameObject* go : LiveObjectsInOrder(false))
    if (go->activeInHierarchy() && go->CompareTag(tag)) out.push_back(go);
  return out;
}

std::vector<GameObject*> Scene::Roots() const {
  std::vector<GameObject*> out;
  for (GameObject* go : LiveObjectsInOrder(false))
    if (!go->transform().parent()) out.push_back(go);
  return out;
}

// --- the frame ---------------------------------------------------------------------------------

void Scene::EnsureStarted(Behaviour& b) {
  if (b.started_) return;
  b.started_ = true;
  if (b.type().hooks & kHookStart) b.Start();
}

namespace {

bool Present(const Ref<Collider>& c) {
  const Collider* p = c.get();
  return p && p->gameObject().activeInHierarchy();
}

uint32_t HookOf(ContactKind kind) {
  switch (kind) {
    case ContactKind::TriggerEnter:
      return kHookTriggerEnter;
    case ContactKind::TriggerExit:
      return kHookTriggerExit;
    case ContactKind::CollisionEnter:
      return kHookCollisionEnter;
  }
  return 0;
}

}  // namespace

void Scene::NotifyContact(GameObject& target, const Ref<Collider>& other, ContactKind kind) {
  const uint32_t hook = HookOf(kind);
  const ObjectRef keep(&target);
  for (size_t i = 0;; ++i) {
    GameObject* go = keep.get();
    if (!go || !go->activeInHierarchy()) return;
    const std::span<Component* const> components = go->components();
    if (i >= components.size()) return;
    Component* c = components[i];
    const TypeInfo& info = c->type();
    if (!info.isBehaviour || !(info.hooks & hook)) continue;
    auto& behaviour = static_cast<Behaviour&>(*c);
    if (!behaviour.started()) {
      EnsureStarted(behaviour);
      go = keep.get();
      if (!go || !go->activeInHierarchy()) return;
    }
    if (!Present(other)) return;
    Collider& with = *other.get();
    switch (kind) {
      case ContactKind::TriggerEnter:
        behaviour.OnTriggerEnter(with);
        break;
      case ContactKind::TriggerExit:
        behaviour.OnTriggerExit(with);
        break;
      case ContactKind::CollisionEnter:
        behaviour.OnCollisionEnter(with);
        break;
    }
  }
}

void Scene::DeliverContact(Collider& a, Collider& b, ContactKind kind) {
  const Ref<Collider> first(&a);
  const Ref<Collider> second(&b);
  NotifyContact(a.gameObject(), second, kind);
  if (Present(first) && Present(second)) NotifyContact(b.gameObject(), first, kind);
}

void Scene::RunPendingStarts() {
  // Start may create objects (and so more pending starts); index, don't iterate.
  for (size_t i = 0; i < pendingStart_.size(); ++i) {
    Behaviour* b = pendingStart_[i];
    if (!b) continue;
    if (!b->gameObject().activeInHierarchy()) continue;
    pendingStart_[i] = nullptr;
    EnsureStarted(*b);
  }
  pendingStart_.erase(std::remove(pendingStart_.begin(), pendingStart_.end(), nullptr), pendingStart_.end());
}

void Scene::RunFixedStep() {
  time_.inFixedStep = true;
  // Behaviours added during the step wait for the next one.
  const size_t n = fixedUpdaters_.size();
  for (size_t i = 0; i < n; ++i) {
    Behaviour* b = fixedUpdaters_[i];
    if (!b || !b->gameObject().activeInHierarchy()) continue;
    EnsureStarted(*b);
    b->FixedUpdate();
  }
  if (fixedStepSystem_) fixedStepSystem_->FixedStep(settings_.fixedDeltaTime);
  time_.inFixedStep = false;
  ++fixedStepCount_;
}

void Scene::RunUpdate() {
  const size_t n = updaters_.size();
  for (size_t i = 0; i < n; ++i) {
    Behaviour* b = updaters_[i];
    if (!b || !b->gameObject().activeInHierarchy()) continue;
    EnsureStarted(*b);
    b->Update();
  }
}

void Scene::Invoke(Behaviour& behaviour, std::string_view operation, float delaySeconds) {
  const double delay = std::isfinite(delaySeconds) && delaySeconds > 0.0f ? double(delaySeconds) : 0.0;
  delayed_.push_back({Ref<Behaviour>(&behaviour), std::string(operation), time_.time + delay, nextDelayedOrder_++});
}

void Scene::RunDelayedCalls() {
  if (delayed_.empty()) return;
  // Take the due calls out first: an operation may schedule more. One pass that closes up
  // behind it, not an erase per call: a burst of calls falls due together.
  std::vector<DelayedCall> due;
  const double now = time_.time + 1e-6;
  size_t kept = 0;
  for (size_t i = 0; i < delayed_.size(); ++i) {
    if (delayed_[i].due <= now) {
      due.push_back(std::move(delayed_[i]));
    } else {
      if (kept != i) delayed_[kept] = std::move(delayed_[i]);
      ++kept;
    }
  }
  delayed_.erase(delayed_.begin() + ptrdiff_t(kept), delayed_.end());
  std::sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
  for (DelayedCall& call : due) {
    Behaviour* target = call.target.get();
    if (!target) continue;
    const MethodInfo* m = target->type().FindMethod(call.operation);
    std::string error;
    if (!m) {
      spdlog::error("delayed call: {} has no operation '{}'", target->type().name, call.operation);
    } else if (!m->call(*target, Json::array(), &error)) {
      spdlog::error("delayed call {}.{}: {}", target->type().name, call.operation, error);
    }
  }
}

void Scene::RunDestruction() {
  // What is due comes off the heap's top, and goes in the order it was asked for.
  const double now = time_.time + 1e-6;
  while (!delayedDestroys_.empty() && delayedDestroys_.front().due <= now) {
    std::pop_heap(delayedDestroys_.begin(), delayedDestroys_.end(), DueLater);
    dueDestroys_.push_back(std::move(delayedDestroys_.back()));
    delayedDestroys_.pop_back();
  }
  std::sort(dueDestroys_.begin(), dueDestroys_.end(),
            [](const DelayedDestroy& a, const DelayedDestroy& b) { return a.order < b.order; });
  for (const DelayedDestroy& d : dueDestroys_) {
    if (GameObject* go = d.object.get()) {
      if (!go->destroyPending_) {
        go->destroyPending_ = true;
        destroyQueue_.emplace_back(go);
      }
    }
  }
  dueDestroys_.clear();
  if (destroyQueue_.empty()) {
    CompactLists();
    return;
  }
  // Swapped out first: OnDestroy may queue more, which wait for the next frame.
  destroying_.swap(destroyQueue_);
  for (ObjectRef& ref : destroying_) {
    // A child may already have gone with its parent.
    if (GameObject* go = ref.get()) RemoveNow(*go);
  }
  destroying_.clear();
  CompactLists();
}

void Scene::MakeRoom() {
  const size_t made = std::exchange(madeSinceRoom_, 0);
  // A frame of a burst leaves its lists for a quieter one: growing them now would only move the
  // burst's cost to the end of its own frame.
  if (room_ == 0 || made * 4 >= room_) return;
  objects_.KeepRoom(room_);
  // A type's list shorter than a burst costs little to grow in it.
  for (size_t i = 0; i < byType_.size(); ++i) {
    if (byType_[i].size() < room_) continue;
    memory::KeepRoom(byType_[i], room_);
    memory::KeepRoom(typeJoins_[i].numbers, room_);
  }
  memory::KeepRoom(updaters_, room_);
  memory::KeepRoom(updaterJoins_.numbers, room_);
  memory::KeepRoom(fixedUpdaters_, room_);
  memory::KeepRoom(fixedJoins_.numbers, room_);
  memory::KeepRoom(pendingStart_, room_);
  memory::KeepRoom(delayedDestroys_, room_);
  memory::KeepRoom(dueDestroys_, room_);
  tweens_->KeepRoom(room_);
  if (PhysicsScene* physics = services_->physics) physics->KeepRoomFor(room_);
}

void Scene::Frame(double frameSeconds) {
  float dt = std::isfinite(frameSeconds) && frameSeconds > 0.0 ? float(frameSeconds) : 0.0f;
  dt = std::min(dt, settings_.maxFrameTime);
  time_.deltaTime = dt;
  time_.time += dt;
  ++time_.frameCount;
  // What this frame's code tweens starts at this frame's time, not a frame earlier.
  tweens_->BeginFrame();

  RunPendingStarts();

  accumulator_ += dt;
  int steps = 0;
  const double fixed = settings_.fixedDeltaTime;
  // The epsilon keeps 0.02 s frames from losing a step to rounding.
  while (accumulator_ + 1e-9 >= fixed && steps < settings_.maxFixedStepsPerFrame) {
    RunFixedStep();
    accumulator_ -= fixed;
    ++steps;
  }
  if (steps == settings_.maxFixedStepsPerFrame) accumulator_ = std::min(accumulator_, fixed);
  if (accumulator_ < 0.0) accumulator_ = 0.0;

  RunUpdate();
  routines_->Tick(time_.frameCount, time_.time);
  RunDelayedCalls();
  tweens_->Update(dt);
  RunDestruction();
  memory::TopUpWarm();
  MakeRoom();
}

// --- Behaviour ---------------------------------------------------------------------------------

RoutineId Behaviour::StartRoutine(Routine routine) {
  Scene& s = scene();
  return s.routines().Start(*this, std::move(routine), s.time().frameCount, s.time().time);
}

void Behaviour::StopRoutine(RoutineId id) { scene().routines().Stop(id); }

void Behaviour::StopAllRoutines() { scene().routines().StopAll(*this); }

void Behaviour::Invoke(std::string_view operation, float delaySeconds) {
  scene().Invoke(*this, operation, delaySeconds);
}

}  // namespace platform
