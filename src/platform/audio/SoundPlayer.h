#pragma once
// The game's way to sound an effect: each effect is made once by the synthesiser, and every time
// the game asks for it the player decides whether it sounds (an effect asked for again within its
// gap is dropped, so thirty spawns in a second are not thirty stacked sounds), picks its pitch (a
// run of quick repeats climbs a scale), names it in the event trace and hands it to the output.
// The mute switch lives here too and is kept in the save store, like the level reached.

#include <string>
#include <vector>

#include "platform/audio/Synth.h"

namespace platform {

class AudioOutput;
class SaveStore;
class Trace;

struct SoundEffect {
  std::string name;  ///< as the trace names it
  SynthRecipe recipe;
  float gain = 0.5f;  ///< 0..1 in the mix
  int maxVoices = 2;  ///< of this effect sounding at once
  /// A request this soon after the last one that sounded is dropped (seconds of game time).
  float minGapSeconds = 0.0f;
  /// Semitones: a request within comboSeconds of the last one that sounded takes the next step;
  /// past the last it starts over (wrapSteps) or stays there. Empty: always at pitch.
  std::vector<float> steps;
  float comboSeconds = 0.0f;
  bool wrapSteps = false;
};

class SoundPlayer {
 public:
  /// The save store key of the mute switch: 1 muted, anything else (or absent) sounding.
  static constexpr const char* kMutedKey = "Muted";

  /// Any of the three may be null (no output: nothing sounds, the trace still names each effect).
  /// The mute switch starts as the store has it.
  SoundPlayer(AudioOutput* output, SaveStore* store, Trace* trace);

  /// Adds an effect and returns its id; makes its samples when the output plays at a rate.
  int Add(SoundEffect effect);
  /// Sounds effect `id` at game time `now` (seconds), `semitones` off its pitch; false when the
  /// effect was dropped (its gap, or an unknown id). Muted, it is still traced but not heard.
  bool Play(int id, double now, float semitones = 0.0f);

  bool muted() const { return muted_; }
  /// Switches the sound off or on and keeps the choice in the save store.
  void SetMuted(bool muted);
  const SoundEffect* effect(int id) const;

 private:
  struct Entry {
    SoundEffect effect;
    double last = -1.0;  // game time it last sounded; below 0: never (or before the clock went back)
    size_t step = 0;
  };
  AudioOutput* output_;
  SaveStore* store_;
  Trace* trace_;
  std::vector<Entry> entries_;
  bool muted_ = false;
};

}  // namespace platform
