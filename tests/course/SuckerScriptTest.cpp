/*
 * Checks how an attractor lists tagged pieces and pulls them towards itself. Trigger enter and
 * exit edit the list, and FixedUpdate adds a force for the entries whose piece still exists. The
 * handlers are called by hand, so the forces can be read right after one pull.
 */
#include "course/SuckerScript.h"

#include <gtest/gtest.h>

#include "course/CourseWorld.h"

namespace course_test {
namespace {

struct Piece {
  Rigidbody* body;
  BoxCollider* collider;
};

Piece MakePiece(CourseWorld& w, Vec3 at, const char* tag = "Chunk") {
  GameObject& go = w.scene.CreateObject("Piece");
  go.SetTag(tag);
  go.transform().SetPosition(at);
  return {&go.AddComponent<Rigidbody>(), &go.AddComponent<BoxCollider>()};
}

TEST(SuckerScript, PullsListedPiecesAndSkipsDestroyedOnes) {
  CourseWorld w;
  SuckerScript& sucker = w.scene.CreateObjectWith<SuckerScript>("Sucker");
  sucker.power = 2.0f;
  Piece a = MakePiece(w, Vec3(3, 0, 0));
  Piece b = MakePiece(w, Vec3(0, 0, 4));
  Piece stone = MakePiece(w, Vec3(1, 0, 0), "Untagged");
  BoxCollider& second = b.collider->gameObject().AddComponent<BoxCollider>();
  sucker.OnTriggerEnter(*a.collider);
  sucker.OnTriggerEnter(*b.collider);
  sucker.OnTriggerEnter(second);  // a second collider of the same piece: a second entry
  sucker.OnTriggerEnter(*stone.collider);
  ASSERT_EQ(sucker.chunks.size(), 3u);

  sucker.FixedUpdate();
  // The pull is 20 per entry whatever the distance: the piece 3 units away gets 20, while the one
  // 4 units away is listed twice and gets 40.
  EXPECT_EQ(a.body->force_, Vec3(-20, 0, 0));
  EXPECT_EQ(b.body->force_, Vec3(0, 0, -40));
  EXPECT_EQ(stone.body->force_, Vec3(0.0f));

  w.scene.Destroy(a.body->gameObject());
  w.StepFrames(1);
  // Cleared so that the next reading holds only the next pull.
  b.body->force_ = Vec3(0.0f);
  sucker.transform().SetPosition(Vec3(0, 0, 8));  // the pull follows the attractor
  sucker.FixedUpdate();
  EXPECT_EQ(sucker.chunks.size(), 3u) << "a destroyed piece keeps its entry";
  EXPECT_EQ(b.body->force_, Vec3(0, 0, 40));

  sucker.OnTriggerExit(*b.collider);
  sucker.OnTriggerExit(second);
  EXPECT_EQ(sucker.chunks.size(), 1u);
  sucker.OnTriggerEnter(*b.collider);
  EXPECT_EQ(sucker.chunks.size(), 2u);
}

}  // namespace
}  // namespace course_test
