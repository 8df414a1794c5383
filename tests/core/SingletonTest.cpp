/*
 * Checks how Instance() picks its object: one already in the scene comes first, and a new named
 * object is created only when there is none. Each test builds its own GameWorld, and the accessor
 * has to follow that scene, through clears and rebuilds too. Identity is compared by address, and
 * object counts show whether something was created on the side.
 */
#include "core/Singleton.h"

#include <gtest/gtest.h>

#include "core/GameManager.h"
#include "feedback/HapticManager.h"
#include "support/GameWorld.h"
#include "platform/data/FieldTraits.h"

using namespace platform;
using testing_support::GameWorld;

TEST(Singleton, FindsTheInstanceOfTheScene) {
  GameWorld w;
  GameManager& placed = w.scene.CreateObjectWith<GameManager>("GameManager");
  const size_t objects = w.scene.objectCount();

  EXPECT_EQ(&GameManager::Instance(), &placed);
  // Asked twice on purpose: the second call must give the same object as the first, whether it
  // searches again or remembers.
  EXPECT_EQ(&GameManager::Instance(), &placed);
  EXPECT_EQ(w.scene.objectCount(), objects) << "nothing is created when the scene has one";
}

TEST(Singleton, CreatesANamedInstanceWhenTheSceneHasNone) {
  GameWorld w;
  HapticManager& created = HapticManager::Instance();

  EXPECT_EQ(created.gameObject().name(), "HapticManager (Singleton)");
  EXPECT_FLOAT_EQ(created.currentIntensity(), 0.5f) << "class defaults";
  EXPECT_EQ(&HapticManager::Instance(), &created);
  // The repeated call above must not have added a second object.
  EXPECT_EQ(w.scene.FindObjectsOfType<HapticManager>().size(), 1u);
  EXPECT_EQ(GameManager::Instance().gameObject().name(), "GameManager (Singleton)");
}

TEST(Singleton, FindsTheNewSceneInstanceAfterAReload) {
  GameWorld w;
  GameManager& before = w.scene.CreateObjectWith<GameManager>("GameManager");
  ASSERT_EQ(&GameManager::Instance(), &before);

  // A reload discards every object, the instance included, and builds the scene again.
  w.scene.Clear();
  // The old reference is dead after the clear and is not used again. Only the answer to the next
  // call is compared, with the new object.
  GameManager& after = w.scene.CreateObjectWith<GameManager>("GameManager");
  EXPECT_EQ(&GameManager::Instance(), &after);

  // A scene without one after the reload gets a fresh one, not the destroyed one.
  w.scene.Clear();
  GameManager& created = GameManager::Instance();
  EXPECT_EQ(created.gameObject().name(), "GameManager (Singleton)");
  // The scene was empty, so a count of one means the call created exactly one object.
  EXPECT_EQ(w.scene.objectCount(), 1u);
}

TEST(Singleton, TwoInstancesGiveTheFirstAndLeaveTheOther) {
  GameWorld w;
  GameManager& first = w.scene.CreateObjectWith<GameManager>("First");
  GameManager& second = w.scene.CreateObjectWith<GameManager>("Second");
  // Repeated to show that the choice is stable and does not alternate between the two.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(&GameManager::Instance(), &first);
  const std::vector<GameManager*> live = w.scene.FindObjectsOfType<GameManager>();
  ASSERT_EQ(live.size(), 2u);
  // The extra instance is neither destroyed nor replaced; it stays in the scene as the second one
  // found.
  EXPECT_EQ(live[1], &second);
}

// With both classes in one scene, a slot shared between them would hand back the wrong object for
// one of the two.
TEST(Singleton, EachClassKeepsItsOwnInstance) {
  GameWorld w;
  GameManager& gm = w.scene.CreateObjectWith<GameManager>("GameManager");
  HapticManager& haptics = w.scene.CreateObjectWith<HapticManager>("Haptics");
  EXPECT_EQ(&GameManager::Instance(), &gm);
  EXPECT_EQ(&HapticManager::Instance(), &haptics);
}

namespace {
// Reads its own accessor while that accessor is creating it.
class SelfReaching : public Singleton<SelfReaching> {
 public:
  // Runs while the outer Instance() call is still at work, so the inner call has to find the
  // object being created. If it did not, it would create another, whose Awake would ask again,
  // without end.
  void Awake() override { seenInAwake = &Instance(); }
  SelfReaching* seenInAwake = nullptr;
};
}  // namespace

TEST(Singleton, CanBeReenteredWhileCreatingItsInstance) {
  // The class exists only in this test, so it is registered here before the accessor creates it.
  TypeRegistry::Global().Register<SelfReaching>("SelfReaching");
  GameWorld w;
  SelfReaching& created = SelfReaching::Instance();
  // The inner and the outer call agree on one object, and the count below rules out a second.
  EXPECT_EQ(created.seenInAwake, &created);
  EXPECT_EQ(w.scene.FindObjectsOfType<SelfReaching>().size(), 1u);
  EXPECT_EQ(created.gameObject().name(), "SelfReaching (Singleton)");
}
