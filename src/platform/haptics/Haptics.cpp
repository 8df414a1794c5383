/*
 * Gives each one-shot kind a fixed lowercase name as a string literal; a value outside the enum
 * gives "unknown".
 */
#include "platform/haptics/Haptics.h"

namespace platform {

const char* HapticKindName(HapticKind kind) {
  switch (kind) {
    case HapticKind::Success: return "success";
    case HapticKind::Failure: return "failure";
    case HapticKind::Light: return "light";
    case HapticKind::Medium: return "medium";
    case HapticKind::Heavy: return "heavy";
    case HapticKind::Soft: return "soft";
  }
  return "unknown";
}

}  // namespace platform
