#pragma once
// The pointer as one frame saw it: the window fills it in, the scene's services hand it to the game.

#include "platform/math/Math.h"

namespace platform {

/// Pointer state of the current frame (mouse or touch), in screen pixels, origin top-left.
struct PointerState {
  bool pressed = false;   ///< went down this frame
  bool held = false;      ///< down (also in the frame of the press)
  bool released = false;  ///< went up this frame
  Vec2 position{0.0f};
};

}  // namespace platform
