// The course templates that levels and other behaviours use by name.

#include <gtest/gtest.h>

#include "course/CourseWorld.h"
#include "course/Killer.h"
#include "course/Multiplier.h"
#include "course/Obstacle.h"

namespace course_test {
namespace {

// Missing templates are reported with EXPECT, so one run names all that fail to load. The wiring
// is then checked on clones, since a field left empty in the data can load without an error and
// only show when it is used.
TEST(CourseTemplates, LoadWithTheirPartsWired) {
  CourseWorld w;
  for (const char* name : {"minion", "enemy_minion", "brush", "fx_spawn", "fx_kill", "fx_death", "fx_debris",
                           "obstacle", "gate", "kill_zone", "hazard"}) {
    std::string error;
    EXPECT_NE(w.loader.Template(name, &error), nullptr) << name << ": " << error;
  }
  // The enemy carries the same MinionScript as the player's minion and is checked by the same
  // loop; here its tag is what sets it apart.
  GameObject& enemy = w.Make("enemy_minion", Vec3(0.0f));
  EXPECT_TRUE(enemy.CompareTag("Enemy"));
  for (GameObject* m : {&w.Make("minion", Vec3(0.0f)), &enemy}) {
    MinionScript& s = *m->GetComponent<MinionScript>();
    EXPECT_TRUE(s.killFx && s.deathFx && s.minionSpawnFx && s.anim);
    // The minion's collider is solid and the obstacle's is a trigger, so the obstacle supplies the
    // trigger side when they meet.
    EXPECT_FALSE(m->GetComponent<SphereCollider>()->isTrigger);
    EXPECT_FALSE(m->GetComponent<Rigidbody>()->useGravity);
  }
  Obstacle& obstacle = *w.Make("obstacle", Vec3(0.0f)).GetComponent<Obstacle>();
  EXPECT_TRUE(obstacle.fx && obstacle.meshHolder && obstacle.text);
  EXPECT_TRUE(obstacle.gameObject().GetComponent<BoxCollider>()->isTrigger);
  // fx is inspected directly, without breaking the obstacle to get a copy.
  GameObject& debris = *obstacle.fx;
  ASSERT_GT(debris.transform().childCount(), 0u);
  for (Transform* piece : debris.transform().children()) {
    EXPECT_TRUE(piece->gameObject().CompareTag("Chunk"));
    EXPECT_TRUE(piece->gameObject().GetComponent<Rigidbody>()->useGravity);
  }
  EXPECT_TRUE(w.Make("gate", Vec3(0.0f)).GetComponent<Multiplier>()->text);
  EXPECT_NE(w.Make("kill_zone", Vec3(0.0f)).GetComponent<Killer>(), nullptr);
  EXPECT_TRUE(w.Make("hazard", Vec3(0.0f)).CompareTag("Movable"));
  EXPECT_EQ(w.Make("brush", Vec3(0.0f)).GetComponent<LineRenderer>()->positionCount(), 2);
}

}  // namespace
}  // namespace course_test
