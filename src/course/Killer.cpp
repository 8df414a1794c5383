#include "course/Killer.h"

#include "course/MinionScript.h"
#include "feedback/Sounds.h"

void Killer::OnTriggerEnter(platform::Collider& other) {
  MinionScript* minion = other.gameObject().GetComponent<MinionScript>();
  if (!minion) return;
  // A minion already on its way out dies again quietly.
  if (!minion->dead()) PlaySound(scene(), Sound::KillZone);
  minion->Die();
}
