#pragma once
// What the game reaches besides the scene: input, random numbers, the save store, analytics,
// haptics, sound, the event trace and the requests it makes of the host (reload, frame rate).
// The host (window or headless runner) owns these and outlives every scene.

#include <functional>
#include <string>

#include "platform/base/PointerState.h"
#include "platform/math/Math.h"

namespace platform {

class Random;
class SaveStore;
class Analytics;
class Haptics;
class SoundPlayer;
class Trace;
class PhysicsScene;

struct Services {
  /// The pointer as the game sees it: a press the HUD took (UiSystem::ProcessPointer) is not in it.
  PointerState pointer;
  /// True from a press the HUD took until its release: the whole press belongs to the HUD.
  bool uiHoldsPointer = false;
  /// Size of the screen the game is shown on, in pixels.
  Vec2 screenSize{1080.0f, 1920.0f};

  Random* random = nullptr;
  SaveStore* store = nullptr;
  Analytics* analytics = nullptr;
  Haptics* haptics = nullptr;
  SoundPlayer* sound = nullptr;
  Trace* trace = nullptr;
  PhysicsScene* physics = nullptr;

  /// Set by the game to ask the host to reload the scene after this frame.
  bool reloadRequested = false;
  /// Frames per second the game asked for (0: none asked).
  int targetFrameRate = 0;
};

}  // namespace platform
