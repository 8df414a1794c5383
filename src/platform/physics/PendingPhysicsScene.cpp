// Temporary until the Bullet physics scene lands: no physics scene, so hosts run without
// contacts or ray casts. Delete this file when CreateBulletPhysicsScene is implemented.
#include "platform/physics/PhysicsComponents.h"

namespace platform {

std::unique_ptr<PhysicsScene> CreateBulletPhysicsScene(Scene&) { return nullptr; }

}  // namespace platform
