// The raw-Bullet baseline every benchmark compares the game against. To be fair it does the
// work the game's physics layer does and no more: the game's layer matrix (data/layers.json and
// the pairs data/physics.json ignores) filters the broadphase pairs, static never pairs with
// static, the tree fattens moving leaves by the same velocity prediction, and only what is
// written or moved is re-bounded. Movers are kinematic collision objects whose positions are
// written every step; the course is static objects without contact response. After detection a
// scan of the manifolds finds the pairs that touch: the least a caller needs.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <btBulletDynamicsCommon.h>
#include <nlohmann/json.hpp>

#include "platform/physics/PhysicsWorld.h"

namespace bench {

/// Which layers meet, as the game loads it from its data folder.
struct GameLayers {
  std::array<uint32_t, 32> masks;

  GameLayers() { masks.fill(0xffffffffu); }

  static GameLayers Load(const std::string& dataDir = INKMARCH_DATA_DIR) {
    GameLayers g;
    std::ifstream names(dataDir + "/layers.json"), physics(dataDir + "/physics.json");
    const nlohmann::json layers = nlohmann::json::parse(names, nullptr, false);
    const nlohmann::json settings = nlohmann::json::parse(physics, nullptr, false);
    if (layers.is_discarded() || settings.is_discarded()) std::abort();
    for (const auto& pair : settings.value("ignore", nlohmann::json::array())) {
      const int a = layers.at(pair.at(0).get<std::string>()).get<int>();
      const int b = layers.at(pair.at(1).get<std::string>()).get<int>();
      g.masks[size_t(a)] &= ~(1u << b);
      g.masks[size_t(b)] &= ~(1u << a);
    }
    return g;
  }

  static int Index(const std::string& name, const std::string& dataDir = INKMARCH_DATA_DIR) {
    std::ifstream names(dataDir + "/layers.json");
    return nlohmann::json::parse(names).at(name).get<int>();
  }

  bool Collide(int a, int b) const { return (masks[size_t(a)] >> b) & 1u; }

  void ApplyTo(platform::PhysicsWorld& world) const {
    for (int a = 0; a < 32; ++a)
      for (int b = a; b < 32; ++b) world.SetLayersCollide(a, b, Collide(a, b));
  }
};

class RawBullet {
 public:
  explicit RawBullet(const GameLayers& layers)
      : layers_(layers),
        config_(MakeConfig()),
        dispatcher_(config_.get()),
        broadphase_(&pairCache_),
        world_(&dispatcher_, &broadphase_, config_.get()) {
    pairCache_.setOverlapFilterCallback(&filter_);
    broadphase_.setVelocityPrediction(1.0f);  // as the game's physics world sets it
    world_.setForceUpdateAllAabbs(false);     // statics are re-bounded only when moved
  }

  ~RawBullet() {
    for (auto& o : objects_) world_.removeCollisionObject(o.get());
  }

  RawBullet(const RawBullet&) = delete;
  RawBullet& operator=(const RawBullet&) = delete;

  /// A course collider: never moves, no contact response (a trigger in the game).
  btCollisionObject* AddStatic(btCollisionShape* shape, const btVector3& at, int layer) {
    btCollisionObject* o = Make(shape, at);
    o->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    o->setActivationState(ISLAND_SLEEPING);
    Add(o, layer);
    return o;
  }

  /// A minion: written every step.
  btCollisionObject* AddMover(btCollisionShape* shape, const btVector3& at, int layer) {
    btCollisionObject* o = Make(shape, at);
    o->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
    o->setActivationState(DISABLE_DEACTIVATION);
    Add(o, layer);
    movers_.push_back(o);
    return o;
  }

  /// Out of the world and back in at a new place: a minion that died and one spawned.
  void Respawn(btCollisionObject* o, const btVector3& at) {
    const int group = o->getBroadphaseHandle()->m_collisionFilterGroup;
    const int mask = o->getBroadphaseHandle()->m_collisionFilterMask;
    world_.removeCollisionObject(o);
    o->getWorldTransform().setOrigin(at);
    world_.addCollisionObject(o, group, mask);
  }

  /// Collision detection and the scan for touching pairs.
  void Detect() {
    world_.performDiscreteCollisionDetection();
    for (int m = 0; m < dispatcher_.getNumManifolds(); ++m)
      touching_ += dispatcher_.getManifoldByIndexInternal(m)->getNumContacts() > 0;
  }

  const std::vector<btCollisionObject*>& movers() const { return movers_; }
  uint64_t touching() const { return touching_; }
  int pairs() { return pairCache_.getNumOverlappingPairs(); }

 private:
  // The game's filter: the layer matrix, and static against static never pairs.
  class Filter final : public btOverlapFilterCallback {
   public:
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) ||
          !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
        return false;
      const auto* o0 = static_cast<const btCollisionObject*>(p0->m_clientObject);
      const auto* o1 = static_cast<const btCollisionObject*>(p1->m_clientObject);
      return !(o0->isStaticObject() && o1->isStaticObject());
    }
  };

  static btDefaultCollisionConfiguration* MakeConfig() {
    btDefaultCollisionConstructionInfo info;
    // Pools large enough that a crowd's pairs never fall back to the heap.
    info.m_defaultMaxPersistentManifoldPoolSize = 32768;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 32768;
    return new btDefaultCollisionConfiguration(info);
  }

  btCollisionObject* Make(btCollisionShape* shape, const btVector3& at) {
    auto o = std::make_unique<btCollisionObject>();
    o->setCollisionShape(shape);
    o->getWorldTransform().setOrigin(at);
    objects_.push_back(std::move(o));
    return objects_.back().get();
  }

  void Add(btCollisionObject* o, int layer) {
    world_.addCollisionObject(o, int(1u << layer), int(layers_.masks[size_t(layer)]));
  }

  GameLayers layers_;
  Filter filter_;
  std::unique_ptr<btDefaultCollisionConfiguration> config_;
  btCollisionDispatcher dispatcher_;
  btHashedOverlappingPairCache pairCache_;
  btDbvtBroadphase broadphase_;
  btCollisionWorld world_;
  std::vector<std::unique_ptr<btCollisionObject>> objects_;
  std::vector<btCollisionObject*> movers_;
  uint64_t touching_ = 0;
};

}  // namespace bench
