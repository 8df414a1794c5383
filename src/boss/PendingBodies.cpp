// Temporary: bodies of the boss-fight and haptics classes until their implementation lands.
// Delete each function as it is implemented in its own file; delete this file when empty.
#include "boss/BossController.h"
#include "boss/FinishLine.h"
#include "feedback/HapticManager.h"

void FinishLine::Start() {}
void FinishLine::OnTriggerEnter(platform::Collider&) {}
void FinishLine::StartCombat() {}

void BossController::Start() {}
void BossController::Update() {}
void BossController::StartCombat() {}
platform::Routine BossController::Brain() { co_return; }
std::vector<platform::Vec3> BossController::CreatePath(platform::GameObject&) { return {}; }
void BossController::TakeDamage(float) {}
platform::Routine BossController::FollowPath(std::vector<platform::Vec3>) { co_return; }
void BossController::PlayAttack() {}
platform::Vec3 BossController::GetPosition() const { return platform::Vec3(0.0f); }

void HapticManager::Light() {}
void HapticManager::Medium() {}
void HapticManager::Heavy() {}
void HapticManager::Success() {}
void HapticManager::Failure() {}
void HapticManager::Pattern() {}
void HapticManager::OnPerfect(float, int, bool) {}
void HapticManager::StopHaptick() {}
platform::Routine HapticManager::Fever(int, bool, float) { co_return; }
void HapticManager::CheckCount(int, bool) {}
