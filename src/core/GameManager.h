#pragma once
// Owns the run: builds the level from the persisted index, starts the run, scrolls the course,
// stops it at the finish line and ends it in a win or a loss.

#include <vector>

#include "core/Singleton.h"
#include "platform/data/TemplateRef.h"

class UiManager;
class PlayerController;

class GameManager : public Singleton<GameManager> {
 public:
  platform::Vec2 fxLifetime{1.0f, 2.0f};
  float endingTime = 1.0f;
  float refillTime = 0.0f;
  float maxPushSpeed = 3.0f;
  platform::Ref<UiManager> ui;
  /// One of them is built, when the run starts.
  std::vector<platform::TemplateRef> levels;
  /// Minions of both sides alive at once at most: spawns and a gate's copies stop there, so no
  /// crowd can freeze the game. Far above what any level or benchmark reaches.
  int maxLiveMinions = kDefaultMaxLiveMinions;
  static constexpr int kDefaultMaxLiveMinions = 50000;
  platform::ObjectRef LevelHolder;
  platform::Ref<PlayerController> player;

  void Start() override;
  void Update() override;

  void StartGame();
  void NextLevel();
  void Restart();
  void OnFinishLineCrosed();
  void OnLevelFinished();
  void OnPlayerDeath();
  void UpdateProggress(int count);
  void SetUpLevel();

  /// The persisted 0-based index of the level to play next (0 when never stored).
  int LevelIndex() const;
  void SetLevelIndex(int value);

  bool moving() const { return move; }
  int outcome() const { return win; }
  /// The template index built for this scene.
  int builtTemplate() const { return builtTemplate_; }

  void LateGameOver();

 private:
  int win = 0;
  bool move = false;
  // The first end call of a run decides its outcome and its one game-finished report.
  bool ended_ = false;
  bool reported_ = false;
  int builtTemplate_ = -1;
};
