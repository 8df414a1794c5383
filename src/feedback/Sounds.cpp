/*
 * Builds the game's sound effects from synthesized layers and plays them through the scene's sound
 * service. Tone makes a basic layer, Sweep, Lowpass and Noise shape it, and Effect wraps the
 * finished recipe with its name and playback limits. MakeSoundEffect holds the recipe of each
 * sound, AddGameSounds registers them all, and PlaySound then refers to them by enum value, so
 * registration has to come first.
 */
#include "feedback/Sounds.h"

#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

using namespace platform;

namespace {

// Notes in Hz.
constexpr float kE4 = 329.63f, kF4 = 349.23f, kFs4 = 369.99f, kG4 = 392.0f;
constexpr float kC5 = 523.25f, kD5 = 587.33f, kE5 = 659.25f, kG5 = 783.99f;
constexpr float kC6 = 1046.5f, kE6 = 1318.5f, kG6 = 1568.0f, kC7 = 2093.0f;

// Start and end pitch are equal, so a plain tone holds its note. Waveform duty and vibrato are not
// parameters; callers set them on the returned layer.
SynthLayer Tone(Wave wave, float hz, float attack, float hold, float decay, float gain, float delay = 0.0f) {
  SynthLayer l;
  l.wave = wave;
  l.startHz = l.endHz = hz;
  l.attack = attack;
  l.hold = hold;
  l.decay = decay;
  l.gain = gain;
  l.delay = delay;
  return l;
}

// Changes only the start, so the pitch given to Tone is where the sweep ends. In the spawn sound,
// a 760 Hz tone swept from 420 Hz climbs to 760 in 0.05 seconds.
SynthLayer Sweep(SynthLayer l, float fromHz, float seconds) {
  l.startHz = fromHz;
  l.sweepSeconds = seconds;
  return l;
}

SynthLayer Lowpass(SynthLayer l, float fromHz, float toHz) {
  l.lowpassStartHz = fromHz;
  l.lowpassEndHz = toHz;
  return l;
}

// Noise has no pitch, hence the 0 Hz; its colour comes from the moving lowpass.
SynthLayer Noise(float attack, float hold, float decay, float gain, float lowFrom, float lowTo, float delay = 0.0f) {
  return Lowpass(Tone(Wave::Noise, 0.0f, attack, hold, decay, gain, delay), lowFrom, lowTo);
}

// A countdown beep: soft, round and short, pitched by the step.
SynthRecipe Beep(float hz) {
  // The sine sits an octave above the main tone, for example 1046.5 Hz over 523.25, and the very
  // short noise adds a click at the start.
  return {{Tone(Wave::Triangle, hz, 0.004f, 0.05f, 0.16f, 1.0f), Tone(Wave::Sine, hz * 2.0f, 0.004f, 0.03f, 0.1f, 0.3f),
           Noise(0.001f, 0.0f, 0.012f, 0.15f, 5000.0f, 3000.0f)},
          0.85f, 11};
}

// One note of a jingle: a soft square for bite over a triangle for body.
void Note(SynthRecipe& r, float hz, float at, float hold, float decay) {
  r.layers.push_back(Lowpass(Tone(Wave::Square, hz, 0.004f, hold, decay, 0.3f, at), 5000.0f, 1800.0f));
  // Has to follow the square layer's push directly, while back() still refers to it.
  r.layers.back().duty = 0.25f;
  r.layers.push_back(Tone(Wave::Triangle, hz, 0.004f, hold, decay, 0.7f, at));
}

// The last three arguments are the gain, the limit on voices and the smallest gap in seconds.
SoundEffect Effect(Sound s, SynthRecipe recipe, float gain, int voices, float gap) {
  SoundEffect e;
  e.name = SoundName(s);
  e.recipe = std::move(recipe);
  e.gain = gain;
  e.maxVoices = voices;
  e.minGapSeconds = gap;
  return e;
}

}  // namespace

// Sound::Count only marks the end of the enum; it and values outside the enum give "?".
const char* SoundName(Sound sound) {
  switch (sound) {
    case Sound::Spawn: return "spawn";
    case Sound::Release: return "release";
    case Sound::WallHit: return "wall_hit";
    case Sound::WallBreak: return "wall_break";
    case Sound::Gate: return "gate";
    case Sound::KillZone: return "kill_zone";
    case Sound::Hit: return "hit";
    case Sound::Count3: return "count_3";
    case Sound::Count2: return "count_2";
    case Sound::Count1: return "count_1";
    case Sound::Fight: return "fight";
    case Sound::Win: return "win";
    case Sound::Loss: return "loss";
    case Sound::Count: break;
  }
  return "?";
}

SoundEffect MakeSoundEffect(Sound sound) {
  switch (sound) {
    case Sound::Spawn: {
      // A round "bloop" per minion; a stroke's minions climb a pentatonic scale as they appear.
      SoundEffect e = Effect(sound,
                             {{Sweep(Tone(Wave::Sine, 760.0f, 0.003f, 0.0f, 0.09f, 1.0f), 420.0f, 0.05f),
                               Sweep(Tone(Wave::Triangle, 1520.0f, 0.003f, 0.0f, 0.06f, 0.25f), 840.0f, 0.05f)},
                              0.8f, 1},
                             0.3f, 3, 0.045f);
      // The first five steps are the pentatonic scale in semitones; 12, 14 and 16 repeat its first
      // three notes an octave higher.
      e.steps = {0, 2, 4, 7, 9, 12, 14, 16};
      e.comboSeconds = 0.35f;
      return e;
    }
    case Sound::Release:
      // A rising whoosh: the stroke sets off.
      return Effect(sound,
                    {{Noise(0.06f, 0.02f, 0.18f, 0.7f, 500.0f, 2500.0f),
                      Sweep(Tone(Wave::Sine, 620.0f, 0.01f, 0.0f, 0.15f, 0.5f), 300.0f, 0.15f)},
                     0.75f, 2},
                    0.32f, 2, 0.1f);
    case Sound::WallHit: {
      // A dull thock of a minion against a block; repeats wander in pitch so a crowd is no drill.
      SoundEffect e = Effect(sound,
                             {{Sweep(Tone(Wave::Sine, 85.0f, 0.001f, 0.0f, 0.11f, 1.0f), 200.0f, 0.06f),
                               Noise(0.001f, 0.0f, 0.03f, 0.5f, 2500.0f, 800.0f),
                               Sweep(Tone(Wave::Triangle, 200.0f, 0.001f, 0.0f, 0.05f, 0.3f), 400.0f, 0.03f)},
                              0.85f, 3},
                             0.38f, 3, 0.05f);
      e.steps = {0, 2, -1, 3, 1};
      e.comboSeconds = 0.3f;
      // Set for this sound alone: its steps wander around the base pitch, where those of the spawn
      // and gate sounds climb.
      e.wrapSteps = true;
      return e;
    }
    // The last three noise layers are the patter: they start at 0.08, 0.15 and 0.24 seconds, each
    // quieter than the one before.
    case Sound::WallBreak: {
      // A crunch and a low thump, then a patter of falling pieces.
      SynthRecipe r{{Noise(0.002f, 0.03f, 0.4f, 0.9f, 3500.0f, 400.0f),
                     Sweep(Tone(Wave::Sine, 55.0f, 0.002f, 0.0f, 0.3f, 1.0f), 150.0f, 0.25f),
                     Lowpass(Sweep(Tone(Wave::Square, 60.0f, 0.002f, 0.0f, 0.2f, 0.3f), 180.0f, 0.15f), 900.0f, 300.0f),
                     Noise(0.001f, 0.0f, 0.04f, 0.35f, 3000.0f, 1500.0f, 0.08f),
                     Noise(0.001f, 0.0f, 0.04f, 0.3f, 3000.0f, 1500.0f, 0.15f),
                     Noise(0.001f, 0.0f, 0.04f, 0.25f, 3000.0f, 1500.0f, 0.24f)},
                    0.9f, 5};
      return Effect(sound, std::move(r), 0.6f, 2, 0.08f);
    }
    // The main tone jumps up from C6 to G6, and two sine layers enter 0.03 and 0.06 seconds later
    // as a shimmer.
    case Sound::Gate: {
      // A bright ding; minions streaming through climb the scale.
      SoundEffect e = Effect(sound,
                             {{Sweep(Tone(Wave::Triangle, kG6, 0.002f, 0.0f, 0.25f, 0.8f), kC6, 0.04f),
                               Tone(Wave::Sine, kC7, 0.002f, 0.0f, 0.18f, 0.35f, 0.03f),
                               Tone(Wave::Sine, kG6, 0.002f, 0.0f, 0.2f, 0.3f, 0.06f)},
                              0.7f, 7},
                             0.3f, 3, 0.06f);
      // Held below an octave up: higher, the ding turns shrill.
      e.steps = {0, 2, 4, 7, 9};
      e.comboSeconds = 0.5f;
      return e;
    }
    case Sound::KillZone: {
      // A square wave falling from 520 to 110 Hz while its lowpass closes, which dulls the buzz as
      // it drops.
      SynthLayer zap = Lowpass(Sweep(Tone(Wave::Square, 110.0f, 0.002f, 0.0f, 0.18f, 0.6f), 520.0f, 0.16f), 2500.0f, 600.0f);
      zap.duty = 0.3f;
      return Effect(sound, {{zap, Noise(0.002f, 0.0f, 0.1f, 0.4f, 1800.0f, 600.0f)}, 0.8f, 9}, 0.28f, 2, 0.07f);
    }
    case Sound::Hit:
      // A punch: a smack of noise over a falling thump.
      return Effect(sound,
                    {{Noise(0.001f, 0.0f, 0.06f, 0.8f, 3000.0f, 600.0f),
                      Sweep(Tone(Wave::Sine, 90.0f, 0.001f, 0.0f, 0.16f, 1.0f), 260.0f, 0.08f),
                      Lowpass(Sweep(Tone(Wave::Square, 70.0f, 0.001f, 0.0f, 0.1f, 0.25f), 130.0f, 0.08f), 1200.0f, 400.0f)},
                     0.9f, 13},
                    0.5f, 3, 0.06f);
    case Sound::Count3: return Effect(sound, Beep(kC5), 0.3f, 1, 0.3f);
    case Sound::Count2: return Effect(sound, Beep(kD5), 0.3f, 1, 0.3f);
    case Sound::Count1: return Effect(sound, Beep(kE5), 0.3f, 1, 0.3f);
    case Sound::Fight: {
      // A chord stab on G with a crash and a kick.
      SynthRecipe r{{}, 0.9f, 17};
      // Each saw starts about a semitone under its note and slides up within 0.03 seconds; G4 at
      // 392 Hz starts near 370.
      for (float hz : {kG4, kD5, kG5})
        r.layers.push_back(Lowpass(Sweep(Tone(Wave::Saw, hz, 0.005f, 0.12f, 0.45f, 0.35f), hz * 0.944f, 0.03f), 4000.0f, 900.0f));
      r.layers.push_back(Noise(0.001f, 0.0f, 0.35f, 0.35f, 8000.0f, 2000.0f));
      r.layers.push_back(Sweep(Tone(Wave::Sine, 60.0f, 0.002f, 0.0f, 0.25f, 0.9f), 160.0f, 0.12f));
      return Effect(sound, std::move(r), 0.9f, 1, 0.3f);
    }
    case Sound::Win: {
      // Up the major chord to a held top note.
      SynthRecipe r{{}, 0.85f, 19};
      // A short note lasts about 0.19 seconds, yet the next starts after 0.09, so the notes
      // overlap into a chord.
      Note(r, kC5, 0.0f, 0.05f, 0.14f);
      Note(r, kE5, 0.09f, 0.05f, 0.14f);
      Note(r, kG5, 0.18f, 0.05f, 0.14f);
      Note(r, kC6, 0.27f, 0.25f, 0.5f);
      // Enters together with the final C6 at 0.27 seconds and colours it with a light vibrato.
      SynthLayer top = Tone(Wave::Triangle, kE6, 0.01f, 0.2f, 0.5f, 0.35f, 0.27f);
      top.vibratoHz = 5.0f;
      top.vibratoSemitones = 0.15f;
      r.layers.push_back(top);
      return Effect(sound, std::move(r), 0.6f, 1, 2.0f);
    }
    case Sound::Loss: {
      // Three steps down and a long sagging last note.
      SynthRecipe r{{}, 0.85f, 23};
      // Start times are 0.22 seconds apart and each short note lasts about that long, so the
      // descent by semitones sounds nearly joined.
      Note(r, kG4, 0.0f, 0.1f, 0.12f);
      Note(r, kFs4, 0.22f, 0.1f, 0.12f);
      Note(r, kF4, 0.44f, 0.1f, 0.12f);
      Note(r, kE4, 0.66f, 0.3f, 0.5f);
      // Note pushes two layers, so the last two of the eight, indices 6 and 7, are the square and
      // triangle of the final E4. A change to the number of layers in Note must be matched here.
      for (size_t i = r.layers.size() - 2; i < r.layers.size(); ++i) {
        r.layers[i] = Sweep(r.layers[i], kE4, 0.8f);
        // Set after Sweep, which leaves the end pitch alone: the note sags from 329.63 to 300 Hz
        // over 0.8 seconds, about its whole length.
        r.layers[i].endHz = 300.0f;
        r.layers[i].vibratoHz = 6.0f;
        r.layers[i].vibratoSemitones = 0.3f;
      }
      return Effect(sound, std::move(r), 0.55f, 1, 2.0f);
    }
    case Sound::Count: break;
  }
  // Reached for Sound::Count or a value outside the enum, and gives a default effect.
  return {};
}

// Effects are added in enum order from 0, and PlaySound asks for int(sound), so the order here
// must keep matching the enum.
void AddGameSounds(SoundPlayer& player) {
  for (int i = 0; i < int(Sound::Count); ++i) player.Add(MakeSoundEffect(Sound(i)));
}

// Every digit except 3 and 2 gets the last beep, including 0 and negative values.
Sound CountdownSound(int digit) {
  if (digit == 3) return Sound::Count3;
  if (digit == 2) return Sound::Count2;
  return Sound::Count1;
}

// Without a sound service the call does nothing, so callers need no check of their own.
void PlaySound(Scene& scene, Sound sound, float semitones) {
  if (SoundPlayer* player = scene.services().sound) player->Play(int(sound), scene.time().time, semitones);
}
