#pragma once
// The HUD: panels over a run, the supply number and bars, the countdown and the tutorial finger.

#include <vector>

#include "platform/scene/Behaviour.h"
#include "platform/ui/Widgets.h"

class UiManager : public platform::Behaviour {
 public:
  platform::ObjectRef menuPanel;
  platform::ObjectRef inGamePanel;
  platform::ObjectRef finishPanel;
  platform::ObjectRef bossFightPanel;
  platform::ObjectRef gameOverPanel;
  std::vector<platform::ObjectRef> winLose;
  platform::ObjectRef Tutorial;
  bool finger = false;
  platform::Ref<platform::UiLabel> counter;
  platform::Ref<platform::UiSlider> minionBar;
  platform::Ref<platform::UiLabel> minionNumber;
  platform::Ref<platform::UiSlider> minionBarSmooth;
  platform::ObjectRef segmentHolder;
  platform::ObjectRef segmentPrefab;
  platform::ObjectRef fingerT;
  /// Labels that show the level being played ("LEVEL 3"), and the bar that fills toward the
  /// finish line during the run; both only shown, never read by the game.
  std::vector<platform::Ref<platform::UiLabel>> levelLabels;
  platform::Ref<platform::UiSlider> progressBar;
  /// The mute button's looks: one shown while the game sounds, the other while it is muted.
  platform::ObjectRef soundOnIcon;
  platform::ObjectRef soundOffIcon;

  void Start() override;
  void Update() override;

  void OnGameStart();
  void TutorialActivate();
  void TutorialDeactivate();
  void NextLevel();
  void Restart();
  /// The mute button: sound off, or back on; the choice is kept in the save.
  void ToggleSound();
  void SetUpBar(int number);
  void UpdateBar(float val);
  void FillSmoth(float val);
  void OnFinishLineCrosed();
  void OnGameOver(int place);

  platform::GameObject* active() const { return activePanel.get(); }

 private:
  void ChangePanel(platform::GameObject* panel);
  /// Switches a panel (or a panel's element) on or off and records it in the trace.
  void SetPanelActive(platform::GameObject* panel, bool on);
  platform::Routine CountDown();
  void ShowProgress();
  void ShowSoundState();
  platform::ObjectRef activePanel;
  platform::ObjectRef finishLine;
  float courseLength = 0.0f;  // from the character to the finish line when the run started
};
