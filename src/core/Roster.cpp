/*
 * Tells the engine's type registry which game behaviours exist and which of their members can be
 * reached by a string name. Each entry pairs a name with a pointer to member, so data can set
 * fields and name operations without knowing the C++ classes. The strings are independent of the
 * identifiers: renaming a member leaves the old string in place, and data that uses it keeps
 * working only while that string stays. RegisterGameTypes is the sole way in and has to run before
 * level data is loaded. Registered fields are also what a cloned object keeps from its source, so
 * leaving a field out has an effect at run time too.
 */
#include "core/Roster.h"

#include "boss/BossController.h"
#include "boss/FinishLine.h"
#include "core/GameManager.h"
#include "course/Killer.h"
#include "course/MinionScript.h"
#include "course/Multiplier.h"
#include "course/Obstacle.h"
#include "course/SuckerScript.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "feedback/HapticManager.h"
#include "feedback/UiManager.h"
#include "platform/EngineTypes.h"
#include "platform/data/FieldTraits.h"

namespace {
// A player's or boss's supply of minions: far above any level, low enough that what is made
// per minion (HUD segments, a wave's spawns) stays cheap.
constexpr int kMaxSupply = 1000;
}  // namespace

namespace {

// Describes one type per chained statement, with numeric limits attached to the fields where an
// extreme value from data would be costly or break arithmetic. It has no guard of its own against
// a second run; RegisterGameTypes supplies that.
void RegisterEveryType() {
  platform::RegisterEngineTypes();
  // Has to be a reference: entries must land in the same registry that MinionScript::Room and
  // Singleton::Instance later query through Global().
  auto& r = platform::TypeRegistry::Global();

  // The lower limit on maxLiveMinions matters to MinionScript::Room, which converts the cap to
  // size_t before comparing; a negative cap would wrap to a huge number and pass the test. With a
  // cap of 500 and 480 scripts counted, Room answers 20; from 500 counted upward it answers 0.
  // LevelIndex and SetLevelIndex have no entry, so they can be called from C++ but not by name.
  r.Register<GameManager>("GameManager")
      .Field("fxLifetime", &GameManager::fxLifetime)
      .Field("endingTime", &GameManager::endingTime)
      .Field("refillTime", &GameManager::refillTime)
      .Field("maxPushSpeed", &GameManager::maxPushSpeed)
      .Field("ui", &GameManager::ui)
      .Field("levels", &GameManager::levels)
      .Field("LevelHolder", &GameManager::LevelHolder)
      .Field("player", &GameManager::player)
      .Field("maxLiveMinions", &GameManager::maxLiveMinions, platform::FieldLimit::Range(1, 1000000))
      .Method("StartGame", &GameManager::StartGame)
      .Method("NextLevel", &GameManager::NextLevel)
      .Method("Restart", &GameManager::Restart)
      .Method("OnFinishLineCrosed", &GameManager::OnFinishLineCrosed)
      .Method("OnLevelFinished", &GameManager::OnLevelFinished)
      .Method("OnPlayerDeath", &GameManager::OnPlayerDeath)
      .Method("UpdateProggress", &GameManager::UpdateProggress)
      .Method("SetUpLevel", &GameManager::SetUpLevel)
      .Method("LateGameOver", &GameManager::LateGameOver);

  // ChangePanel and CountDown are not registered, so neither can be reached by name.
  r.Register<UiManager>("UiManager")
      .Field("levelLabels", &UiManager::levelLabels)
      .Field("progressBar", &UiManager::progressBar)
      .Field("soundOnIcon", &UiManager::soundOnIcon)
      .Field("soundOffIcon", &UiManager::soundOffIcon)
      .Field("menuPanel", &UiManager::menuPanel)
      .Field("inGamePanel", &UiManager::inGamePanel)
      .Field("finishPanel", &UiManager::finishPanel)
      .Field("bossFightPanel", &UiManager::bossFightPanel)
      .Field("gameOverPanel", &UiManager::gameOverPanel)
      .Field("winLose", &UiManager::winLose)
      .Field("Tutorial", &UiManager::Tutorial)
      .Field("finger", &UiManager::finger)
      .Field("counter", &UiManager::counter)
      .Field("minionBar", &UiManager::minionBar)
      .Field("minionNumber", &UiManager::minionNumber)
      .Field("minionBarSmooth", &UiManager::minionBarSmooth)
      .Field("segmentHolder", &UiManager::segmentHolder)
      .Field("segmentPrefab", &UiManager::segmentPrefab)
      .Field("fingerT", &UiManager::fingerT)
      .Method("OnGameStart", &UiManager::OnGameStart)
      .Method("TutorialActivate", &UiManager::TutorialActivate)
      .Method("TutorialDeactivate", &UiManager::TutorialDeactivate)
      .Method("NextLevel", &UiManager::NextLevel)
      .Method("Restart", &UiManager::Restart)
      .Method("ToggleSound", &UiManager::ToggleSound)
      .Method("SetUpBar", &UiManager::SetUpBar)
      .Method("UpdateBar", &UiManager::UpdateBar)
      .Method("FillSmoth", &UiManager::FillSmoth)
      .Method("OnFinishLineCrosed", &UiManager::OnFinishLineCrosed)
      .Method("OnGameOver", &UiManager::OnGameOver);

  // The two spacing fields differ in the case of their first letter, and the strings follow the
  // members exactly. RemoveMinion has no entry because MinionScript::Die calls it directly through
  // its drawer reference.
  r.Register<DrawingManager>("DrawingManager")
      .Field("spaceingForLine", &DrawingManager::spaceingForLine)
      .Field("SpaceingForMinions", &DrawingManager::SpaceingForMinions)
      .Field("smoothTime", &DrawingManager::smoothTime)
      .Field("minionPrefab", &DrawingManager::minionPrefab)
      .Field("brushPrefab", &DrawingManager::brushPrefab)
      .Field("tip", &DrawingManager::tip)
      .Method("StartDrawing", &DrawingManager::StartDrawing)
      .Method("MoveTip", &DrawingManager::MoveTip)
      .Method("CreateBrush", &DrawingManager::CreateBrush)
      .Method("PointToTipPos", &DrawingManager::PointToTipPos)
      .Method("DestroyBrush", &DrawingManager::DestroyBrush)
      .Method("Spawn", &DrawingManager::Spawn);

  // An enemy minion that enters the player's line reads `character` to find the point it turns to
  // face, and one that hits the player calls TakeDamage with 1.0.
  r.Register<PlayerController>("PlayerController")
      .Field("hp", &PlayerController::hp)
      .Field("hpSlider", &PlayerController::hpSlider)
      .Field("hpText", &PlayerController::hpText)
      .Field("speed", &PlayerController::speed)
      .Field("drawer", &PlayerController::drawer)
      // The supply: the HUD makes a bar segment for each.
      .Field("minionNumber", &PlayerController::minionNumber, platform::FieldLimit::Clamp(0, kMaxSupply))
      .Field("character", &PlayerController::character)
      .Field("animator", &PlayerController::animator)
      .Field("drawable", &PlayerController::drawable)
      .Field("sucker", &PlayerController::sucker)
      .Method("OnGameStart", &PlayerController::OnGameStart)
      .Method("OnFinishLineCrosed", &PlayerController::OnFinishLineCrosed)
      .Method("TakeDamage", &PlayerController::TakeDamage)
      .Method("PlayAttack", &PlayerController::PlayAttack);

  // `drawer` is set at run time, but registered so that a gate's copies keep it.
  r.Register<MinionScript>("MinionScript")
      .Field("speed", &MinionScript::speed)
      .Field("strength", &MinionScript::strength)
      .Field("killFx", &MinionScript::killFx)
      .Field("minionSpawnFx", &MinionScript::minionSpawnFx)
      .Field("anim", &MinionScript::anim)
      .Field("deathFx", &MinionScript::deathFx)
      .Field("drawer", &MinionScript::drawer)
      .Method("StartMoving", &MinionScript::StartMoving)
      .Method("Move", &MinionScript::Move)
      .Method("Stop", &MinionScript::Stop)
      .Method("Die", &MinionScript::Die)
      .Method("RemoveObstacle", &MinionScript::RemoveObstacle)
      .Method("StartLifting", &MinionScript::StartLifting)
      .Method("ResetVel", &MinionScript::ResetVel);

  // minNumber carries no limit, and Obstacle copes with extremes itself: the remaining need is
  // worked out in 64 bits and the running count saturates. With a need of 0 or less, the first
  // pickup of strength 1 already breaks the obstacle. The count, the pushing state and the
  // shattered flag are run-time state and stay unregistered.
  r.Register<Obstacle>("Obstacle")
      .Field("minNumber", &Obstacle::minNumber)
      .Field("fx", &Obstacle::fx)
      .Field("meshHolder", &Obstacle::meshHolder)
      .Field("text", &Obstacle::text)
      .Method("SelfDestroy", &Obstacle::SelfDestroy)
      .Method("Drop", &Obstacle::Drop)
      .Method("CanMove", &Obstacle::CanMove);

  // The upper limit also bounds what Multiplier::Awake reserves, which grows with `number`. For 3
  // copies it warms 3 * 256 * 4 KB = 3 MB, and makes room for 1536 scene entries and 1024 used
  // minions.
  r.Register<Multiplier>("Multiplier")
      .Field("number", &Multiplier::number, platform::FieldLimit::Clamp(0, Multiplier::kMaxCopies))
      .Field("text", &Multiplier::text);
  // A name is enough here: the zone has no settings, and its behaviour is entirely in its
  // OnTriggerEnter override.
  r.Register<Killer>("Killer");
  r.Register<SuckerScript>("SuckerScript").Field("power", &SuckerScript::power);

  // StartCombat is also a name under BossController; each entry is bound to its own class's
  // member.
  r.Register<FinishLine>("FinishLine")
      .Field("bossTime", &FinishLine::bossTime)
      .Field("boss", &FinishLine::boss)
      .Field("bossPos", &FinishLine::bossPos)
      .Field("mesh", &FinishLine::mesh)
      .Field("endCamera", &FinishLine::endCamera)
      .Method("StartCombat", &FinishLine::StartCombat);

  // The boss's supply shares kMaxSupply with the player's, so changing that constant moves both
  // limits. `character` gives the player's minions their facing target once they cross the boss's
  // line.
  r.Register<BossController>("BossController")
      .Field("hp", &BossController::hp)
      .Field("hpText", &BossController::hpText)
      .Field("timeBetweenWaves", &BossController::timeBetweenWaves)
      .Field("minionNumber", &BossController::minionNumber, platform::FieldLimit::Clamp(0, kMaxSupply))
      .Field("drawSpeed", &BossController::drawSpeed)
      .Field("point", &BossController::point)
      .Field("hpSlider", &BossController::hpSlider)
      .Field("patterns", &BossController::patterns)
      .Field("character", &BossController::character)
      .Field("animator", &BossController::animator)
      .Method("StartCombat", &BossController::StartCombat)
      .Method("TakeDamage", &BossController::TakeDamage);

  // Singleton::Instance looks up this entry's name when it has to create the manager, giving an
  // object called "HapticManager (Singleton)". A minion's death can trigger that, so the type must
  // be registered before play begins.
  r.Register<HapticManager>("HapticManager")
      .Field("AHAPFile", &HapticManager::AHAPFile)
      .Method("Light", &HapticManager::Light)
      .Method("Medium", &HapticManager::Medium)
      .Method("Heavy", &HapticManager::Heavy)
      .Method("Success", &HapticManager::Success)
      .Method("Failure", &HapticManager::Failure)
      .Method("Pattern", &HapticManager::Pattern)
      .Method("OnPerfect", &HapticManager::OnPerfect)
      .Method("StopHaptick", &HapticManager::StopHaptick);
}

}  // namespace

// The comma expression runs the registration, discards its void result and yields true for the
// static. C++ initialises a local static once even when several threads arrive together, the later
// ones waiting until it is done. Were registration to throw, the static would stay uninitialised
// and the next call would run it again.
void RegisterGameTypes() {
  // Registering again would make the same entries: a process that makes a host per level (the
  // validator, the benchmarks) registers once.
  static const bool registered = (RegisterEveryType(), true);
  (void)registered;
}
