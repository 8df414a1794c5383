#pragma once
// A fresh private folder for one test, removed with everything in it afterwards.

#include "platform/data/FileAccess.h"

namespace testing_support {

class TempDir : public platform::ScratchFolder {
 public:
  TempDir() : ScratchFolder("inkmarch-test") {}
};

}  // namespace testing_support
