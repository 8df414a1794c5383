/*
 * Tracks the rigid bodies of "Chunk" pieces as they enter and leave the trigger, and the fixed
 * step pushes each listed body toward this object. Exit erases a single entry, matching the one
 * that enter appended.
 */
#include "course/SuckerScript.h"

#include <algorithm>

using namespace platform;

namespace {

constexpr float kForceScale = 10.0f;

Rigidbody* ChunkBody(Collider& other) {
  GameObject& piece = other.gameObject();
  return piece.CompareTag("Chunk") ? piece.GetComponent<Rigidbody>() : nullptr;
}

}  // namespace

void SuckerScript::OnTriggerEnter(Collider& other) {
  if (Rigidbody* body = ChunkBody(other)) chunks.emplace_back(body);
}

void SuckerScript::OnTriggerExit(Collider& other) {
  Rigidbody* body = ChunkBody(other);
  if (!body) return;
  auto it = std::find_if(chunks.begin(), chunks.end(), [body](const Ref<Rigidbody>& r) { return r.get() == body; });
  if (it != chunks.end()) chunks.erase(it);
}

void SuckerScript::FixedUpdate() {
  const Vec3 centre = transform().position();
  for (const Ref<Rigidbody>& entry : chunks) {
    // Pieces destroyed while inside keep their entry; the pull passes over them.
    Rigidbody* body = entry.get();
    if (!body) continue;
    // Normalizing drops the distance, so the force is equally strong anywhere in the volume.
    body->AddForce(Normalized(centre - body->position()) * (power * kForceScale));
  }
}
