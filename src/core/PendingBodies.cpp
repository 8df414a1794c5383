// Temporary: bodies of the run-flow classes until their implementation lands. Delete each
// function as it is implemented in its own file; delete this file when empty.
#include "core/GameManager.h"
#include "feedback/UiManager.h"

void GameManager::Start() {}
void GameManager::Update() {}
void GameManager::StartGame() {}
void GameManager::NextLevel() {}
void GameManager::Restart() {}
void GameManager::OnFinishLineCrosed() {}
void GameManager::OnLevelFinished() {}
void GameManager::OnPlayerDeath() {}
void GameManager::UpdateProggress(int) {}
void GameManager::SetUpLevel() {}
int GameManager::LevelIndex() const { return 0; }
void GameManager::SetLevelIndex(int) {}
void GameManager::LateGameOver() {}

void UiManager::Start() {}
void UiManager::Update() {}
void UiManager::OnGameStart() {}
void UiManager::TutorialActivate() {}
void UiManager::TutorialDeactivate() {}
void UiManager::NextLevel() {}
void UiManager::Restart() {}
void UiManager::SetUpBar(int) {}
void UiManager::UpdateBar(float) {}
void UiManager::FillSmoth(float) {}
void UiManager::OnFinishLineCrosed() {}
void UiManager::OnGameOver(int) {}
void UiManager::ChangePanel(platform::GameObject*) {}
platform::Routine UiManager::CountDown() { co_return; }
