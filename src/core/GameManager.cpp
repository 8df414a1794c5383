/*
 * Runs one playthrough of a level, from building its course to reporting how it ended. Start
 * builds a template picked by the saved level index and hangs it under LevelHolder, which Update
 * then scrolls while the move flag is set. StartGame sets that flag; crossing the finish line or
 * the player's death clears it. A win and a death both schedule LateGameOver after endingTime,
 * with ended_ and reported_ keeping the first outcome and a single report. NextLevel and Restart
 * only ask for a reload through the services.
 */
#include "core/GameManager.h"

#include <spdlog/spdlog.h>

#include <limits>
#include <string>

#include "course/MinionScript.h"
#include "course/Obstacle.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "feedback/Sounds.h"
#include "feedback/HapticManager.h"
#include "feedback/UiManager.h"
#include "platform/analytics/Analytics.h"
#include "platform/random/Random.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Services.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"
#include "platform/tween/SceneTweens.h"

using namespace platform;

namespace {
constexpr const char* kLevelIndexKey = "LevelIndex";

void KillAllMinions(Scene& scene) {
  for (MinionScript* minion : scene.FindObjectsOfType<MinionScript>()) minion->Die();
}
}  // namespace

void GameManager::Start() {
  scene().services().targetFrameRate = 60;
  // The player belongs to the scene, so it is found before the level is built.
  player = Ref<PlayerController>(scene().FindObjectOfType<PlayerController>());
  // Runs before the check below, so the course is built even when the player or ui is missing.
  SetUpLevel();
  if (!player || !ui) {
    spdlog::error("GameManager: the scene has no {}", !player ? "PlayerController" : "ui (UiManager)");
    return;
  }
  ui->SetUpBar(player->minionNumber);
}

void GameManager::Update() {
  if (!move || !player || !LevelHolder) return;
  Transform& holder = LevelHolder->transform();
  // Taken in the holder's own axes, as the course has always been scrolled: an unrotated holder
  // moves along world -z at the player's speed.
  const Vec3 d = -holder.forward() * player->speed * time().deltaTime;
  holder.Translate(d, Space::Self);
}

void GameManager::SetUpLevel() {
  if (levels.empty() || !LevelHolder) {
    spdlog::error("GameManager: no level templates or no LevelHolder; nothing to build");
    return;
  }
  const int count = int(levels.size());
  const int index = LevelIndex();
  int chosen = index;
  // An index outside the list draws a template at random: with 3 templates, index 2 builds
  // template 2, while 3 or -1 draws from 0 to 2. Without a Random service it falls back to
  // template 0.
  if (index < 0 || index >= count) {
    Random* random = scene().services().random;
    chosen = random ? random->Range(0, count) : 0;
  }
  std::string why;
  GameObject* level = levels[size_t(chosen)].get(&why);
  if (!level) {
    spdlog::error("GameManager: level template {} is missing{}{}", chosen, why.empty() ? "" : ": ", why);
    return;
  }
  Transform& holder = LevelHolder->transform();
  GameObject& built = scene().Clone(*level, holder.position(), IdentityRotation());
  // Parenting to the holder is what makes the level move when Update translates it.
  built.transform().SetParent(&holder, true);
  // Reached only after a successful build, so builtTemplate_ stays -1 when SetUpLevel returns
  // early.
  builtTemplate_ = chosen;
  if (Trace* trace = scene().services().trace) trace->Event("level_built", {{"template", chosen}});
}

void GameManager::StartGame() {
  if (!player || !ui) return;
  player->OnGameStart();
  ui->UpdateBar(float(player->minionNumber));
  move = true;
  // Reports the saved index, which can differ from the template built when that index lies outside
  // the list.
  if (Analytics* analytics = scene().services().analytics) analytics->GameStarted(std::to_string(LevelIndex()));
}

void GameManager::OnFinishLineCrosed() {
  move = false;
  if (ui) ui->OnFinishLineCrosed();
  if (player && player->drawer) player->drawer->canDraw = false;
  KillAllMinions(scene());
}

void GameManager::OnLevelFinished() {
  // Outside the ended_ check, so minions die on every call, even after a loss has been decided.
  KillAllMinions(scene());
  // Only the first end call of a run decides the outcome.
  if (!ended_) {
    ended_ = true;
    win = 1;
  }
  Invoke("LateGameOver", endingTime);
}

void GameManager::OnPlayerDeath() {
  if (Camera* camera = Camera::Main(scene())) tweens::ShakePosition(camera->gameObject(), 0.3f, 0.25f, 20, 90.0f, true);
  if (!ended_) {
    ended_ = true;
    win = 0;
  }
  move = false;
  HapticManager::Instance().Failure();
  // Both lists are gathered before the first Drop or Die, so neither call affects which objects
  // are visited.
  const std::vector<MinionScript*> minions = scene().FindObjectsOfType<MinionScript>();
  const std::vector<Obstacle*> obstacles = scene().FindObjectsOfType<Obstacle>();
  for (Obstacle* obstacle : obstacles) obstacle->Drop();
  for (MinionScript* minion : minions) minion->Die();
  Invoke("LateGameOver", endingTime);
}

void GameManager::LateGameOver() {
  // Every end call schedules this; the run is reported and shown once, with its first outcome.
  if (reported_) return;
  reported_ = true;
  if (Analytics* analytics = scene().services().analytics) analytics->GameFinished(win == 1, 0);
  if (Trace* trace = scene().services().trace) trace->Event("game_over", {{"win", win}});
  PlaySound(scene(), win == 1 ? Sound::Win : Sound::Loss);
  if (ui) ui->OnGameOver(win);
}

void GameManager::UpdateProggress(int count) {
  if (ui) ui->UpdateBar(float(count));
}

void GameManager::NextLevel() {
  // A save may hold any index; the last one stays the last rather than wrapping.
  const int index = LevelIndex();
  SetLevelIndex(index < std::numeric_limits<int>::max() ? index + 1 : index);
  // The index is stored before the reload is requested, so the next SetUpLevel reads the new one.
  scene().services().reloadRequested = true;
}

// The index is left alone, so an in-range level is built again, while an out-of-range one gets a
// fresh random draw.
void GameManager::Restart() { scene().services().reloadRequested = true; }

int GameManager::LevelIndex() const {
  const SaveStore* store = scene().services().store;
  // With no store this is 0 every time and SetLevelIndex does nothing, so NextLevel cannot
  // advance.
  return store ? store->GetInt(kLevelIndexKey, 0) : 0;
}

void GameManager::SetLevelIndex(int value) {
  if (SaveStore* store = scene().services().store) store->SetInt(kLevelIndexKey, value);
}
