/*
 * Fans out to the render, physics, UI and animation registration functions, one call per component
 * family, in that order.
 */
#include "platform/EngineTypes.h"

#include "platform/anim/Animator.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"

namespace platform {

void RegisterEngineTypes() {
  RegisterRenderComponents();
  RegisterPhysicsComponents();
  RegisterUiComponents();
  RegisterAnimComponents();
}

}  // namespace platform
