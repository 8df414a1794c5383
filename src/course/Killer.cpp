#include "course/Killer.h"

#include "course/MinionScript.h"

void Killer::OnTriggerEnter(platform::Collider& other) {
  if (MinionScript* minion = other.gameObject().GetComponent<MinionScript>()) minion->Die();
}
