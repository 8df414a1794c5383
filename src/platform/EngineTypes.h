#pragma once

namespace platform {

/// Registers every engine component type (renderers, physics, UI, animator). Idempotent.
void RegisterEngineTypes();

}  // namespace platform
