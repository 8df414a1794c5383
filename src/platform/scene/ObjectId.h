#pragma once

#include "platform/base/Handle.h"

namespace platform {

struct ObjectTag;
/// Names a scene object's slot; a destroyed object's id no longer matches.
using ObjectId = Handle<ObjectTag>;

}  // namespace platform
