#pragma once
// The game's sound effects: what each one is made of and how often it may sound, and the one call
// the game's behaviours make to sound one.

#include "platform/audio/SoundPlayer.h"

namespace platform {
class Scene;
}

enum class Sound { Spawn, Release, WallHit, WallBreak, Gate, KillZone, Hit, Count3, Count2, Count1, Fight, Win, Loss, Count };

/// The effect's name in the event trace ("spawn", "wall_break", "count_3", "fight", ...).
const char* SoundName(Sound sound);
/// The recipe and limits of one effect.
platform::SoundEffect MakeSoundEffect(Sound sound);
/// Adds every effect to the player, in the order of Sound, so that an effect's id is its value.
void AddGameSounds(platform::SoundPlayer& player);
/// The countdown's effect for a digit (3, 2 or 1; anything else counts as 1).
Sound CountdownSound(int digit);
/// Sounds an effect through the scene's sound player, if it has one, at the scene's time.
void PlaySound(platform::Scene& scene, Sound sound, float semitones = 0.0f);
