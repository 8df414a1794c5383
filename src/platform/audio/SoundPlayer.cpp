/*
 * Turns requests for an effect into output calls: Add renders and loads the samples, then Play
 * applies the gap, picks the step and converts semitones to a playback rate. An effect's id is its
 * index in entries_, and the output knows the sound by the same number. Game time comes in with
 * each Play.
 */
#include "platform/audio/SoundPlayer.h"

#include <cmath>

#include "platform/audio/Audio.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"

namespace platform {

SoundPlayer::SoundPlayer(AudioOutput* output, SaveStore* store, Trace* trace)
    : output_(output), store_(store), trace_(trace) {
  muted_ = store_ && store_->GetInt(kMutedKey, 0) == 1;
  if (output_) output_->SetMuted(muted_);
}

int SoundPlayer::Add(SoundEffect effect) {
  const int id = int(entries_.size());
  if (output_ && output_->sampleRate() > 0)
    output_->Load(id, RenderSynth(effect.recipe, output_->sampleRate()), effect.maxVoices);
  entries_.push_back(Entry{std::move(effect)});
  return id;
}

const SoundEffect* SoundPlayer::effect(int id) const {
  return id >= 0 && size_t(id) < entries_.size() ? &entries_[size_t(id)].effect : nullptr;
}

bool SoundPlayer::Play(int id, double now, float semitones) {
  if (id < 0 || size_t(id) >= entries_.size() || !std::isfinite(now)) return false;
  Entry& e = entries_[size_t(id)];
  // A scene reload starts the clock again: what sounded in the last scene holds nothing back.
  if (now < e.last) e.last = -1.0;
  const bool recent = e.last >= 0.0;
  if (recent && now - e.last < e.effect.minGapSeconds) return false;

  const std::vector<float>& steps = e.effect.steps;
  if (!steps.empty()) {
    // With steps {0, 4, 7}, quick requests play 0, 4, 7, then 0 again with wrapSteps or 7
    // repeatedly without it.
    if (!recent || now - e.last > e.effect.comboSeconds) e.step = 0;
    else if (e.step + 1 < steps.size()) ++e.step;
    else if (e.effect.wrapSteps) e.step = 0;
    semitones += steps[e.step];
  }
  // Dropped requests don't get here, so a steady stream of them cannot keep the gap closed.
  e.last = now;

  if (trace_) trace_->Event("sound", {{"name", e.effect.name}});
  // Twelve semitones up give exp2(1) = 2, double the rate.
  if (output_ && !muted_ && std::isfinite(semitones))
    output_->Play(id, e.effect.gain, float(std::exp2(double(semitones) / 12.0)));
  return true;
}

void SoundPlayer::SetMuted(bool muted) {
  // An unchanged setting causes no write to the store.
  if (muted == muted_) return;
  muted_ = muted;
  if (output_) output_->SetMuted(muted);
  if (store_) store_->SetInt(kMutedKey, muted ? 1 : 0);
}

}  // namespace platform
