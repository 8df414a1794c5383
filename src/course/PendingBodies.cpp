// Temporary: bodies of the course classes until their implementation lands. Delete each
// function as it is implemented in its own file; delete this file when empty.
#include "course/Killer.h"
#include "course/MinionScript.h"
#include "course/Multiplier.h"
#include "course/Obstacle.h"
#include "course/SuckerScript.h"

void MinionScript::Start() {}
void MinionScript::FixedUpdate() {}
void MinionScript::OnCollisionEnter(platform::Collider&) {}
void MinionScript::OnTriggerEnter(platform::Collider&) {}
void MinionScript::StartMoving() {}
void MinionScript::Move() {}
void MinionScript::Stop() {}
void MinionScript::Die() {}
void MinionScript::RemoveObstacle() {}
void MinionScript::StartLifting() {}
void MinionScript::ResetVel() {}
platform::Routine MinionScript::TurnToFace(platform::Vec3) { co_return; }

void Obstacle::Start() {}
void Obstacle::Update() {}
void Obstacle::PickUp(MinionScript*) {}
void Obstacle::SelfDestroy() {}
void Obstacle::DestroyFx(platform::GameObject&) {}
void Obstacle::Drop() {}
void Obstacle::CanMove() {}

void Multiplier::Start() {}
void Multiplier::OnTriggerEnter(platform::Collider&) {}
void Killer::OnTriggerEnter(platform::Collider&) {}
void SuckerScript::OnTriggerEnter(platform::Collider&) {}
void SuckerScript::OnTriggerExit(platform::Collider&) {}
void SuckerScript::FixedUpdate() {}
