// Who meets what, which rule fires, what dies. Contacts go through the scene's one delivery,
// the one the physics scene calls: each side's behaviours get the hook with the other's collider.

#include <gtest/gtest.h>

#include "course/Obstacle.h"
#include "course/SuckerScript.h"
#include "course/CourseWorld.h"

namespace course_test {
namespace {

// Names the other side of the contact; the switch in the test turns each value into a real
// collider.
enum class Meets { BossCharacter, PlayerCharacter, EnemyMinion, PlayerMinion, PlayerLine, BossLine, Obstacle, Gate, KillZone };

// One case of the table: who touches what, followed by the state expected once everything has
// settled.
struct Row {
  const char* name;
  // The template the minion under test is made from, which also decides its side.
  const char* self;
  Meets meets;
  int contacts;      // how often the contact begins before the frame ends
  bool selfGone;
  // Counts both sides together, the other minion included: two that pass each other leave 2, and a
  // gate turns 1 into 3.
  int minionsAfter;  // live minions once deaths have played out
  int killFx;
  // Compared with the sum of both sides' death effects, so a player and an enemy dying together
  // give 2.
  int deathFx;
  int died;          // minion_died events
  int turnSide;      // sign of the forward's x after the contact: -1 toward the player, +1 toward the boss
};

class ContactRules : public ::testing::TestWithParam<Row> {};

// Builds the world for one row, delivers the contact through the scene, reads the direction, lets
// deaths play out and then compares the counts.
TEST_P(ContactRules, Apply) {
  const Row& row = GetParam();
  CourseWorld w;
  // Characters off to either side, so that a turn shows in the sign of the forward's x.
  PlayerController& player = w.Character<PlayerController>("Player", Vec3(-8, 0, 8));
  BossController& boss = w.Character<BossController>("Boss", Vec3(8, 0, 8));
  MinionScript& self = w.Minion(row.self);

  platform::Collider* other = nullptr;
  // Lines, obstacles, gates and kill zones keep this default; characters and other minions clear
  // it and are delivered as collisions.
  bool trigger = true;
  switch (row.meets) {
    case Meets::BossCharacter:
      other = boss.gameObject().GetComponent<BoxCollider>();
      trigger = false;
      break;
    case Meets::PlayerCharacter:
      other = player.gameObject().GetComponent<BoxCollider>();
      trigger = false;
      break;
    case Meets::EnemyMinion:
      // Set 0.4 in front of the minion under test, so the two do not share one position.
      other = &ColliderOf(w.Minion("enemy_minion", Vec3(0, 0, 0.4f)));
      trigger = false;
      break;
    case Meets::PlayerMinion:
      other = &ColliderOf(w.Minion("minion", Vec3(0, 0, 0.4f)));
      trigger = false;
      break;
    case Meets::PlayerLine:
      other = &w.Zone("PlayerLine");
      break;
    case Meets::BossLine:
      other = &w.Zone("BossLine");
      break;
    case Meets::Obstacle:
      other = w.Make("obstacle", Vec3(0, 0, 1)).GetComponent<BoxCollider>();
      break;
    case Meets::Gate:
      other = w.Make("gate", Vec3(0, 0, 1)).GetComponent<BoxCollider>();
      break;
    case Meets::KillZone:
      other = w.Make("kill_zone", Vec3(0, 0, 1)).GetComponent<BoxCollider>();
      break;
  }
  ASSERT_NE(other, nullptr);
  // A death destroys the minion during Settle, after which the plain reference must not be
  // touched. This one can still be asked whether its object exists.
  const ObjectRef selfObject(&self.gameObject());
  const auto kind = trigger ? platform::ContactKind::TriggerEnter : platform::ContactKind::CollisionEnter;
  // Repeated contacts arrive with no frame between them, so a minion already spent or already
  // counted by a gate is still there for the second one. A gate touched twice must still leave 3
  // minions.
  for (int i = 0; i < row.contacts; ++i) w.scene.DeliverContact(ColliderOf(self), *other, kind);
  // Read before Settle, while the minion surely exists and before it can turn further.
  const Vec3 forward = self.transform().forward();
  w.Settle();

  EXPECT_EQ(!selfObject, row.selfGone);
  EXPECT_EQ(w.Minions(), row.minionsAfter);
  EXPECT_EQ(w.Count("KillFx"), row.killFx);
  EXPECT_EQ(w.Count("DeathFx") + w.Count("EnemyDeathFx"), row.deathFx);
  EXPECT_EQ(int(w.trace.Count("minion_died")), row.died);
  // Zero means the contact must not turn it at all: it still faces straight along +z.
  if (row.turnSide == 0) {
    EXPECT_NEAR(forward.x, 0.0f, 1e-6f);
    EXPECT_NEAR(forward.z, 1.0f, 1e-6f);
  } else {
    // Multiplying by the expected sign lets one check serve both sides: a forward x of -0.2 with
    // turnSide -1 gives 0.2 and passes, while +0.2 gives -0.2 and fails.
    EXPECT_GT(forward.x * float(row.turnSide), 0.01f);
  }
}

// Damage itself (the character's health) belongs to the characters' TakeDamage.
INSTANTIATE_TEST_SUITE_P(
    Minions, ContactRules,
    ::testing::Values(
        Row{"PlayerMinionHitsBoss", "minion", Meets::BossCharacter, 1, true, 0, 1, 0, 0, 0},
        Row{"EnemyMinionHitsBoss", "enemy_minion", Meets::BossCharacter, 1, true, 0, 1, 0, 0, 0},
        Row{"PlayerMinionHitsPlayer", "minion", Meets::PlayerCharacter, 1, true, 0, 1, 0, 0, 0},
        Row{"EnemyMinionHitsPlayer", "enemy_minion", Meets::PlayerCharacter, 1, true, 0, 1, 0, 0, 0},
        Row{"SpentMinionHitsOnce", "enemy_minion", Meets::PlayerCharacter, 2, true, 0, 1, 0, 0, 0},
        Row{"PlayerAndEnemyBothDieOnce", "minion", Meets::EnemyMinion, 1, true, 0, 0, 2, 2, 0},
        Row{"EnemyAndPlayerBothDieOnce", "enemy_minion", Meets::PlayerMinion, 1, true, 0, 0, 2, 2, 0},
        Row{"TwoPlayerMinionsPass", "minion", Meets::PlayerMinion, 1, false, 2, 0, 0, 0, 0},
        Row{"TwoEnemyMinionsPass", "enemy_minion", Meets::EnemyMinion, 1, false, 2, 0, 0, 0, 0},
        Row{"EnemyTurnsAtPlayerLine", "enemy_minion", Meets::PlayerLine, 1, false, 1, 0, 0, 0, -1},
        Row{"PlayerTurnsAtBossLine", "minion", Meets::BossLine, 1, false, 1, 0, 0, 0, +1},
        Row{"PlayerIgnoresPlayerLine", "minion", Meets::PlayerLine, 1, false, 1, 0, 0, 0, 0},
        Row{"EnemyIgnoresBossLine", "enemy_minion", Meets::BossLine, 1, false, 1, 0, 0, 0, 0},
        Row{"PlayerConsumedByObstacle", "minion", Meets::Obstacle, 1, true, 0, 0, 1, 1, 0},
        Row{"EnemyConsumedByObstacle", "enemy_minion", Meets::Obstacle, 1, true, 0, 0, 1, 1, 0},
        Row{"PlayerMultipliedByGate", "minion", Meets::Gate, 1, false, 3, 0, 0, 0, 0},
        Row{"EnemyMultipliedByGate", "enemy_minion", Meets::Gate, 1, false, 3, 0, 0, 0, 0},
        Row{"GateCountsAMinionOnce", "minion", Meets::Gate, 2, false, 3, 0, 0, 0, 0},
        Row{"PlayerDiesInKillZone", "minion", Meets::KillZone, 1, true, 0, 0, 1, 1, 0},
        Row{"EnemyDiesInKillZone", "enemy_minion", Meets::KillZone, 1, true, 0, 0, 1, 1, 0}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ContactRules, DeathTakesTheDelayAndTellsTheSide) {
  CourseWorld w;
  MinionScript& player = w.Minion("minion");
  MinionScript& enemy = w.Minion("enemy_minion", Vec3(0, 0, 0.4f));
  const ObjectRef playerObject(&player.gameObject());
  // Only the player minion's hook is called, yet two deaths are expected below, so one side's hook
  // has to settle both.
  player.OnCollisionEnter(ColliderOf(enemy));
  // One frame is about 0.017 s, less than the 0.05 s delay. The next step brings the total to
  // about 0.067 s, past it.
  w.StepFrames(1);
  EXPECT_TRUE(playerObject) << "a dying minion lingers for 0.05 s";
  w.Simulate(0.05);
  EXPECT_FALSE(playerObject);
  const auto died = w.trace.Named("minion_died");
  ASSERT_EQ(died.size(), 2u);
  // The order matters as well: the minion whose hook ran is reported first, then the one it met.
  EXPECT_EQ(died[0]["side"], "player");
  EXPECT_EQ(died[1]["side"], "enemy");
}

TEST(ContactRules, TurningKeepsTheDirectionTakenAtEntry) {
  CourseWorld w;
  BossController& boss = w.Character<BossController>("Boss", Vec3(10, 0, 10));
  MinionScript& m = w.Minion("minion");
  // Without this the minion would turn on the spot, and the check on its position at the end could
  // not hold.
  m.StartMoving();
  BossController* found = w.scene.FindObjectOfType<BossController>();
  ASSERT_EQ(found, &boss);
  m.OnTriggerEnter(w.Zone("BossLine"));
  // The diagonal from the origin to the boss. The starting direction +z has a dot product of about
  // 0.707 with it, and a finished turn has 1.
  const Vec3 dir = Normalized(Vec3(10, 0, 10));
  // The turn starts inside the contact, and takes more than one step.
  const float entered = glm::dot(m.transform().forward(), dir);
  // Together these two bounds say that the turn has begun but is not complete: more than about
  // 0.708 and less than 0.999.
  EXPECT_GT(entered, glm::dot(Vec3(0, 0, 1), dir) + 1e-3f);
  EXPECT_LT(entered, 1.0f - 1e-3f);
  EXPECT_EQ(m.gameObject().GetComponent<Rigidbody>()->constraints, kFreezeRotation);
  // The boss moving away later is not followed.
  boss.character->transform().SetPosition(Vec3(-30, 0, 10));
  w.Simulate(2.0);
  // After two seconds the direction must equal the one taken at entry, which shows that the turn
  // finishes and does not overshoot.
  EXPECT_NEAR(Length(m.transform().forward() - dir), 0.0f, 1e-3f);
  EXPECT_GT(m.transform().position().x, 1.0f) << "it marched on while turning";
}

}  // namespace
}  // namespace course_test
