/*
 * Drives the on-screen panels, supply bars, sound button, pointer finger and pre-fight countdown
 * of a run. One panel is tracked as active, and changing it switches the old one off before the
 * new one on; the finish, boss-fight, result and tutorial panels are laid over it without being
 * tracked. Update pulls what changes by the frame, while calls such as UpdateBar and
 * OnFinishLineCrosed push the rest. The countdown is a coroutine that ends by handing drawing back
 * to the player.
 */
#include "feedback/UiManager.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cstdint>

#include <string>

#include "boss/FinishLine.h"
#include "core/GameManager.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "feedback/Sounds.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/scene/Services.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"
#include "platform/tween/SceneTweens.h"

using namespace platform;

namespace {
constexpr float kPulseScale = 1.2f;
constexpr float kPulseSeconds = 0.1f;
constexpr float kBarSeconds = 0.1f;
constexpr float kDigitSeconds = 0.9f;
constexpr float kFightHoldSeconds = 0.5f;
constexpr float kShrinkSeconds = 0.5f;
constexpr float kFingerSeconds = 0.12f;

void Countdown(Trace* trace, const std::string& text) {
  if (trace) trace->Event("countdown", {{"text", text}});
}
}  // namespace

void UiManager::Start() {
  ChangePanel(menuPanel.get());
  ShowSoundState();
  // Without a store the index falls back to 0; it is zero-based, so a saved 2 reads LEVEL 3.
  const int level = scene().services().store ? scene().services().store->GetInt("LevelIndex", 0) : 0;
  for (const Ref<UiLabel>& label : levelLabels)
    if (label) label->text = fmt::format("LEVEL {}", int64_t(level) + 1);  // a saved INT_MAX must not overflow
}

// The line's z when it is first found becomes the course length, and the bar fills as that z
// shrinks: found at 80 and now at 20, the value is 1 - 20/80 = 0.75. The clamp holds it at 1 once
// the line is past zero.
void UiManager::ShowProgress() {
  if (!progressBar) return;
  GameObject* line = finishLine.get();
  if (!line) {
    FinishLine* found = scene().FindObjectOfType<FinishLine>();
    if (!found) return;
    finishLine = ObjectRef(&found->gameObject());
    line = finishLine.get();
    courseLength = line->transform().position().z;
  }
  // Written as a negation so that a NaN length stops here as well as zero or a negative one,
  // before the division.
  if (!(courseLength > 0.0f)) return;
  progressBar->maxValue = 1.0f;
  progressBar->value = std::clamp(1.0f - line->transform().position().z / courseLength, 0.0f, 1.0f);
}

void UiManager::Update() {
  const PointerState& pointer = scene().services().pointer;
  ShowProgress();
  // The window's M key switches the sound too: the button shows what the player hears.
  ShowSoundState();
  // The tutorial's hint has done its work once the player has drawn a stroke in the run.
  if (pointer.released && Tutorial && Tutorial->activeSelf() && inGamePanel && inGamePanel->activeInHierarchy())
    TutorialDeactivate();
  if (!finger || !fingerT) return;
  GameObject& f = *fingerT;
  if (pointer.pressed) {
    f.SetActive(true);
    f.transform().SetLocalScale(Vec3(0.0f));
    tweens::LocalScale(f, Vec3(1.0f), kFingerSeconds).SetEase(Ease::OutElastic);
  }
  // Screen pixels as they come: the HUD is laid out in the same space.
  if (pointer.held) f.transform().SetPosition(Vec3(pointer.position, 0.0f));
  if (pointer.released) tweens::LocalScale(f, Vec3(0.0f), kFingerSeconds).SetEase(Ease::InElastic);
}

void UiManager::SetPanelActive(GameObject* panel, bool on) {
  if (!panel) return;
  panel->SetActive(on);
  if (Trace* trace = scene().services().trace) trace->Event("panel", {{"name", panel->name()}, {"on", on}});
}

// Naming the panel that is already active still turns it off and on again, with two trace events;
// null leaves no panel active.
void UiManager::ChangePanel(GameObject* panel) {
  if (GameObject* previous = activePanel.get()) SetPanelActive(previous, false);
  activePanel = ObjectRef(panel);
  SetPanelActive(panel, true);
}

void UiManager::OnGameStart() {
  ChangePanel(inGamePanel.get());
  GameManager::Instance().StartGame();
}

void UiManager::TutorialActivate() { SetPanelActive(Tutorial.get(), true); }

void UiManager::TutorialDeactivate() { SetPanelActive(Tutorial.get(), false); }

void UiManager::NextLevel() { GameManager::Instance().NextLevel(); }

void UiManager::Restart() { GameManager::Instance().Restart(); }

void UiManager::ToggleSound() {
  if (SoundPlayer* sound = scene().services().sound) sound->SetMuted(!sound->muted());
  ShowSoundState();
}

void UiManager::ShowSoundState() {
  const SoundPlayer* sound = scene().services().sound;
  const bool muted = sound && sound->muted();
  // Only the icon changes: no panel event, so a run's trace is the same muted or not.
  if (GameObject* on = soundOnIcon.get(); on && on->activeSelf() == muted) on->SetActive(!muted);
  if (GameObject* off = soundOffIcon.get(); off && off->activeSelf() != muted) off->SetActive(muted);
}

void UiManager::SetUpBar(int number) {
  if (minionBar) minionBar->maxValue = float(number);
  if (minionBarSmooth) minionBarSmooth->maxValue = float(number);
  if (!segmentHolder || !segmentPrefab) return;
  for (int i = 0; i < number; ++i) {
    GameObject& mark = scene().CloneUnder(*segmentPrefab, segmentHolder->transform());
    mark.transform().SetLocalScale(Vec3(1.0f));
  }
}

void UiManager::UpdateBar(float val) {
  if (minionNumber) {
    minionNumber->text = fmt::format("{}", val);
    GameObject& label = minionNumber->gameObject();
    // Grows the number, then shrinks it back from the completion callback, which looks the label
    // up again because it may be gone by then.
    tweens::LocalScale(label, Vec3(kPulseScale), kPulseSeconds).OnComplete([ref = ObjectRef(&label)] {
      if (GameObject* l = ref.get()) tweens::LocalScale(*l, Vec3(1.0f), kPulseSeconds);
    });
  }
  if (!minionBar) return;
  tweens::SliderValue(*minionBar, val, kBarSeconds);
  // A spawn: the smooth bar drops with the supply at once and its refill fill is cancelled.
  if (val < minionBar->value && minionBarSmooth) {
    // Killed first, or the running fill would overwrite the value on its next step. With the bar
    // at 8, a val of 6 lands here, while 9 leaves the fill running.
    tweens::Kill(*minionBarSmooth);
    minionBarSmooth->value = val;
  }
}

void UiManager::FillSmoth(float val) {
  if (minionBarSmooth) tweens::SliderValue(*minionBarSmooth, val, GameManager::Instance().refillTime);
}

void UiManager::OnFinishLineCrosed() {
  // The countdown and the fight are never covered by the tutorial's hint.
  if (Tutorial && Tutorial->activeSelf()) TutorialDeactivate();
  // Shown without ChangePanel, so the in-game panel stays the active one; CountDown takes this one
  // off again.
  SetPanelActive(finishPanel.get(), true);
  StartRoutine(CountDown());
}

void UiManager::OnGameOver(int place) {
  // An out-of-range place shows no result panel but still ends on the game-over panel.
  if (place >= 0 && size_t(place) < winLose.size()) SetPanelActive(winLose[size_t(place)].get(), true);
  ChangePanel(gameOverPanel.get());
}

// The digits take 3 x 0.9 = 2.7 s and FIGHT! holds for 0.5 s, so drawing returns at about 3.2 s.
// With a counter label the panels switch at about 3.7 s, after its shrink.
Routine UiManager::CountDown() {
  Trace* trace = scene().services().trace;
  for (int i = 3; i >= 1; --i) {
    if (counter) {
      GameObject& label = counter->gameObject();
      label.transform().SetLocalScale(Vec3(0.0f));
      counter->text = std::to_string(i);
      tweens::LocalScale(label, Vec3(1.1f), 0.1f).SetEase(Ease::InOutElastic);
    }
    Countdown(trace, std::to_string(i));
    PlaySound(scene(), CountdownSound(i));
    co_await Seconds{kDigitSeconds};
  }
  if (counter) counter->text = "FIGHT!";
  Countdown(trace, "FIGHT!");
  PlaySound(scene(), Sound::Fight);
  co_await Seconds{kFightHoldSeconds};

  // Holds a reference rather than this, since the tween can finish after the routine has ended and
  // the manager may be gone.
  const auto switchToFight = [self = Ref<UiManager>(this)] {
    if (UiManager* ui = self.get()) {
      ui->SetPanelActive(ui->finishPanel.get(), false);
      ui->SetPanelActive(ui->bossFightPanel.get(), true);
    }
  };
  // The switch waits for the label to finish shrinking; with no label there is no tween to
  // complete, so it runs directly.
  if (counter) tweens::LocalScale(counter->gameObject(), Vec3(0.0f), kShrinkSeconds).OnComplete(switchToFight);
  else switchToFight();

  // Drawing is allowed again while the label is still shrinking.
  PlayerController* player = GameManager::Instance().player.get();
  if (player && player->drawer) {
    player->drawer->canDraw = true;
    player->drawer->minionCount = player->minionNumber;
  }
}
