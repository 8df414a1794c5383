// Temporary: bodies of the drawing classes until their implementation lands. Delete each
// function as it is implemented in its own file; delete this file when empty.
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"

void DrawingManager::StartDrawing(int) {}
void DrawingManager::MoveTip(platform::Vec3) {}
void DrawingManager::CreateBrush(platform::Vec3) {}
void DrawingManager::PointToTipPos() {}
void DrawingManager::DestroyBrush() {}
void DrawingManager::Spawn() {}
void DrawingManager::RemoveMinion(MinionScript*) {}
platform::Vec3 DrawingManager::GetSmoothPosition() const { return platform::Vec3(0.0f); }
int DrawingManager::SubscribeOnRealise(Callback) { return 0; }
void DrawingManager::UnsubscribeOnRealise(int) {}
void DrawingManager::AddAPoint(platform::Vec3) {}

void PlayerController::Start() {}
void PlayerController::Update() {}
void PlayerController::OnTriggerEnter(platform::Collider&) {}
void PlayerController::OnGameStart() {}
void PlayerController::OnFinishLineCrosed() {}
void PlayerController::TakeDamage(float) {}
void PlayerController::PlayAttack() {}
platform::Vec3 PlayerController::GetPosition() { return platform::Vec3(0.0f); }
platform::Routine PlayerController::Refill() { co_return; }
