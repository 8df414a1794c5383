/*
 * Keeps two rumble timelines, one for the device's own haptics and one for a game controller, and
 * sends their current levels to SDL. The play, hold and stop calls only change timelines; Apply
 * then compares each level with the last one sent and calls SDL when it differs or is due for
 * renewal. Tick must keep running, because it moves both timelines on, renews long rumbles, drops
 * a detached controller and looks for new devices. The timelines advance even with no device open,
 * so a device found midway picks up whatever is playing then.
 */
#include "platform/haptics/SdlHaptics.h"

#include "platform/haptics/Ahap.h"
#include "platform/math/Math.h"

#include <SDL.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

namespace {
// A held rumble is sent for this long and renewed halfway, so a stalled game stops rumbling
// on its own within a second.
constexpr float kHoldSendSeconds = 1.0f;
constexpr float kRenewSeconds = 0.5f;
// Devices plugged in later are looked for this often while none is open.
constexpr float kScanSeconds = 2.0f;
// Floats of this size are 64 apart, so taking off a frame's time changes nothing and an endless
// hold never runs down.
constexpr float kNothingScheduled = 1.0e9f;

// A negative, infinite or NaN time counts as no time, so the clocks never run backwards.
float Step(float dt) { return std::isfinite(dt) && dt > 0.0f ? dt : 0.0f; }

using Segment = RumbleTimeline::Segment;
using Level = RumbleTimeline::Level;
}  // namespace

// --- RumbleTimeline ------------------------------------------------------------------------

std::vector<Segment> RumbleTimeline::PulsesFor(HapticKind kind) {
  const Level off{0.0f, 0.0f};
  switch (kind) {
    case HapticKind::Light: return {{{0.20f, 0.35f}, 0.03f}};
    case HapticKind::Soft: return {{{0.25f, 0.10f}, 0.04f}};
    case HapticKind::Medium: return {{{0.50f, 0.50f}, 0.05f}};
    case HapticKind::Heavy: return {{{0.90f, 0.80f}, 0.09f}};
    // The middle segment is a real silence: while it plays, Current returns its zero level even if
    // a rumble is held underneath.
    case HapticKind::Success: return {{{0.45f, 0.60f}, 0.05f}, {off, 0.06f}, {{0.70f, 0.85f}, 0.06f}};
    case HapticKind::Failure: return {{{0.90f, 0.70f}, 0.09f}, {off, 0.07f}, {{0.90f, 0.70f}, 0.12f}};
  }
  return {};
}

std::vector<Segment> RumbleTimeline::FromWaveform(const std::vector<int64_t>& timingsMs,
                                                  const std::vector<int>& amplitudes) {
  std::vector<Segment> out;
  // Extra entries in the longer list are ignored.
  const size_t n = std::min(timingsMs.size(), amplitudes.size());
  for (size_t i = 0; i < n; ++i) {
    // A single segment is limited to 60 s. Zero lengths are kept here and dropped later by
    // PlaySegments.
    const float seconds = float(std::clamp<int64_t>(timingsMs[i], 0, 60'000)) / 1000.0f;
    const float a = float(std::clamp(amplitudes[i], 0, 255)) / 255.0f;
    out.push_back({{a, a}, seconds});
  }
  return out;
}

void RumbleTimeline::PlayOneShot(HapticKind kind) { PlaySegments(PulsesFor(kind)); }

void RumbleTimeline::PlaySegments(std::vector<Segment> segments) {
  // The old pulses go even when no new segment is kept, so an empty list ends them and lets a held
  // rumble through.
  pulses_.clear();
  pulseElapsed_ = 0.0f;
  for (Segment& s : segments) {
    if (!(s.seconds > 0.0f) || !std::isfinite(s.seconds)) continue;  // a 0 ms segment is not felt
    s.level = {ClampUnit(s.level.low), ClampUnit(s.level.high)};
    pulses_.push_back(s);
  }
}

void RumbleTimeline::Hold(float intensity, float sharpness, float seconds) {
  if (!(seconds > 0.0f)) {
    holding_ = false;
    return;
  }
  // Must be set before UpdateHold, which does nothing while no rumble is held.
  holding_ = true;
  holdLeft_ = std::isfinite(seconds) ? seconds : kNothingScheduled;
  UpdateHold(intensity, sharpness);
}

void RumbleTimeline::UpdateHold(float intensity, float sharpness) {
  if (!holding_) return;
  // Intensity drives the strong motor; sharpness adds the sharp one.
  const float i = ClampUnit(intensity);
  // Sharpness is a share of the intensity: 0.8 with sharpness 0.5 gives 0.8 on the strong motor
  // and 0.4 on the sharp one. Zero intensity turns both off.
  hold_ = {i, i * ClampUnit(sharpness)};
}

void RumbleTimeline::StopAll() {
  pulses_.clear();
  pulseElapsed_ = 0.0f;
  holding_ = false;
}

void RumbleTimeline::Advance(float seconds) {
  const float dt = Step(seconds);
  if (!pulses_.empty()) {
    pulseElapsed_ += dt;
    size_t done = 0;
    // Time left over carries into the next pulse, and one long frame can finish several. For
    // Success, 0.08 s ends the first pulse of 0.05 s and leaves 0.03 s spent in the gap.
    while (done < pulses_.size() && pulseElapsed_ >= pulses_[done].seconds) {
      pulseElapsed_ -= pulses_[done].seconds;
      ++done;
    }
    pulses_.erase(pulses_.begin(), pulses_.begin() + long(done));
    if (pulses_.empty()) pulseElapsed_ = 0.0f;
  }
  // The hold's time also runs while pulses cover it, so they don't lengthen it.
  if (holding_) {
    holdLeft_ -= dt;
    if (holdLeft_ <= 0.0f) holding_ = false;
  }
}

Level RumbleTimeline::Current() const {
  if (!pulses_.empty()) return pulses_.front().level;
  if (holding_) return hold_;
  return {};
}

float RumbleTimeline::SecondsToNextChange() const {
  if (!pulses_.empty()) return std::max(0.0f, pulses_.front().seconds - pulseElapsed_);
  if (holding_) return holdLeft_;
  return kNothingScheduled;
}

std::vector<Segment> RumbleTimeline::ForPattern(const HapticPattern& p) {
  std::vector<Segment> out;
  AhapPattern ahap;
  std::string error;
  // A parse error is not reported; the waveform is tried instead.
  if (!p.ahap.empty() && ParseAhap(p.ahap, ahap, error)) {
    for (const HapticStep& step : PatternSteps(ahap)) {
      const float i = ClampUnit(step.intensity);
      out.push_back({{i, i * ClampUnit(step.sharpness)}, step.seconds});
    }
    return out;
  }
  out = FromWaveform(p.timingsMs, p.amplitudes);
  // This tests for segments, not strength, so a waveform with all amplitudes 0 plays as silence
  // and not as the fallback.
  if (out.empty()) out = PulsesFor(p.fallback);
  return out;
}

// --- SdlHaptics ----------------------------------------------------------------------------

SdlHaptics::SdlHaptics(SdlHapticsOptions options) : options_(options) {
  // Each result is kept so that the destructor quits only the subsystems that started.
  controllerSystem_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  hapticSystem_ = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
  OpenDevices();
  if (!LogDevices()) spdlog::info("haptics: no game controller or haptic device that can rumble; haptics are off");
}

bool SdlHaptics::LogDevices() const {
  if (controller_) {
    const char* name = SDL_GameControllerName(controller_);
    spdlog::info("haptics: game controller '{}' rumbles for held haptics and patterns{}", name ? name : "unnamed",
                 options_.padRumble ? " and one-shots" : "");
  }
  if (haptic_) {
    const char* name = SDL_HapticName(SDL_HapticIndex(haptic_));
    spdlog::info("haptics: vibrating '{}'", name ? name : "unnamed device");
  }
  return hasDevice();
}

SdlHaptics::~SdlHaptics() {
  // Devices are closed while their subsystems are still running.
  CloseDevices();
  if (hapticSystem_) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  if (controllerSystem_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Opens only what is not open yet, so it can be called again from Tick. A device that cannot
// rumble is closed at once.
void SdlHaptics::OpenDevices() {
  if (controllerSystem_ && !controller_) {
    for (int i = 0; i < SDL_NumJoysticks() && !controller_; ++i) {
      if (!SDL_IsGameController(i)) continue;
      SDL_GameController* c = SDL_GameControllerOpen(i);
      if (!c) continue;
      if (SDL_GameControllerHasRumble(c))
        controller_ = c;
      else
        SDL_GameControllerClose(c);
    }
  }
  if (hapticSystem_ && !haptic_) {
    // A joystick's force feedback is a controller's rumble, not the device's own haptics.
    std::vector<int> joystickHaptics;
    for (int j = 0; j < SDL_NumJoysticks(); ++j) {
      SDL_Joystick* js = SDL_JoystickOpen(j);
      if (!js) continue;
      if (SDL_JoystickIsHaptic(js) == SDL_TRUE) {
        if (SDL_Haptic* h = SDL_HapticOpenFromJoystick(js)) {
          // Only the index is needed; it is compared below with the indices SDL_HapticOpen takes.
          joystickHaptics.push_back(SDL_HapticIndex(h));
          SDL_HapticClose(h);
        }
      }
      SDL_JoystickClose(js);
    }
    for (int i = 0; i < SDL_NumHaptics() && !haptic_; ++i) {
      if (std::find(joystickHaptics.begin(), joystickHaptics.end(), i) != joystickHaptics.end()) continue;
      SDL_Haptic* h = SDL_HapticOpen(i);
      if (!h) continue;
      if (SDL_HapticRumbleSupported(h) == SDL_TRUE && SDL_HapticRumbleInit(h) == 0)
        haptic_ = h;
      else
        SDL_HapticClose(h);
    }
  }
  // A newly opened device has been sent nothing, so a level already playing differs from this and
  // goes out on the next Apply.
  device_.sent = pad_.sent = {};
  device_.sinceSent = pad_.sinceSent = 0.0f;
}

void SdlHaptics::CloseDevices() {
  if (controller_) {
    SDL_GameControllerRumble(controller_, 0, 0, 0);
    SDL_GameControllerClose(controller_);
    controller_ = nullptr;
  }
  if (haptic_) {
    SDL_HapticRumbleStop(haptic_);
    SDL_HapticClose(haptic_);
    haptic_ = nullptr;
  }
}

bool SdlHaptics::Due(Output& out) const {
  const Level now = out.timeline.Current();
  const bool on = now.low > 0.0f || now.high > 0.0f;
  // Off is sent once; only a level above zero is renewed.
  return !(now == out.sent) || (on && out.sinceSent >= kRenewSeconds);
}

void SdlHaptics::Apply() {
  // Pulses are sent for exactly their length, so they end on time even if a frame is late.
  const auto millis = [](const RumbleTimeline& t, const Level& now) {
    const bool on = now.low > 0.0f || now.high > 0.0f;
    // A Light pulse of 0.03 s is sent as 30 ms, an endless hold as 1000 ms. Rounding up with a
    // minimum of 1 keeps an active level from being sent with no length.
    const float seconds = std::min(t.SecondsToNextChange(), kHoldSendSeconds);
    return on ? Uint32(std::max(1.0f, std::ceil(seconds * 1000.0f))) : Uint32(0);
  };
  if (controller_ && Due(pad_)) {
    const Level now = pad_.timeline.Current();
    SDL_GameControllerRumble(controller_, Uint16(now.low * 65535.0f), Uint16(now.high * 65535.0f),
                             millis(pad_.timeline, now));
    pad_.sent = now;
    pad_.sinceSent = 0.0f;
  }
  if (haptic_ && Due(device_)) {
    const Level now = device_.timeline.Current();
    // This device takes a single strength, so the stronger motor's level is used.
    if (const Uint32 ms = millis(device_.timeline, now))
      SDL_HapticRumblePlay(haptic_, std::max(now.low, now.high), ms);
    else
      SDL_HapticRumbleStop(haptic_);
    device_.sent = now;
    device_.sinceSent = 0.0f;
  }
}

void SdlHaptics::Play(HapticKind kind) {
  device_.timeline.PlayOneShot(kind);
  if (options_.padRumble) pad_.timeline.PlayOneShot(kind);
  Apply();
}

void SdlHaptics::StartContinuous(const ContinuousHaptic& h) {
  device_.timeline.Hold(h.intensity, h.sharpness, h.durationSeconds);
  // When the controller is left out, its timeline keeps whatever it already had.
  if (h.rumbleController) pad_.timeline.Hold(h.intensity, h.sharpness, h.durationSeconds);
  Apply();
}

void SdlHaptics::UpdateContinuous(float intensity, float sharpness) {
  device_.timeline.UpdateHold(intensity, sharpness);
  pad_.timeline.UpdateHold(intensity, sharpness);
  Apply();
}

void SdlHaptics::StopAll() {
  device_.timeline.StopAll();
  pad_.timeline.StopAll();
  // Both levels are now zero, so an output last sent a rumble gets its stop here, not at the next
  // Tick.
  Apply();
}

void SdlHaptics::PlayPattern(const HapticPattern& p) {
  // The pattern has a game-controller form: both play it.
  const std::vector<Segment> segments = RumbleTimeline::ForPattern(p);
  device_.timeline.PlaySegments(segments);
  pad_.timeline.PlaySegments(segments);
  Apply();
}

void SdlHaptics::Tick(float dt) {
  const float step = Step(dt);
  // This comes before the scan, so losing the only device lets the search start in the same call.
  if (controller_ && !SDL_GameControllerGetAttached(controller_)) {
    spdlog::info("haptics: the game controller was disconnected");
    SDL_GameControllerClose(controller_);
    controller_ = nullptr;
  }
  if (!hasDevice() && (controllerSystem_ || hapticSystem_)) {
    sinceScan_ += step;
    if (sinceScan_ >= kScanSeconds) {
      sinceScan_ = 0.0f;
      OpenDevices();
      LogDevices();
    }
  }
  // Both clocks move before Apply, which then sends the level for the end of this frame.
  for (Output* out : {&device_, &pad_}) {
    out->timeline.Advance(step);
    out->sinceSent += step;
  }
  Apply();
}

std::unique_ptr<Haptics> CreateDefaultHaptics(SdlHapticsOptions options) { return std::make_unique<SdlHaptics>(options); }

}  // namespace platform
