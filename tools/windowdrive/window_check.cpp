// inkmarch-window-check: plays the game in a real window under a virtual X server of its own, as a
// player would (PLAY, a drag, F1, a focus loss, close), and prints what it saw in a few lines.
// Usage: inkmarch-window-check --game PATH/TO/inkmarch --out FOLDER [--data DIR]

#include <cstdio>
#include <cstring>
#include <string>

#include "WindowDrive.h"

int main(int argc, char** argv) {
  windowdrive::DriveOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--game") o.binary = argv[i + 1];
    else if (flag == "--out") o.outDir = argv[i + 1];
    else if (flag == "--data") o.dataDir = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: inkmarch-window-check --game INKMARCH --out FOLDER [--data DIR]\n");
      return 2;
    }
  }
  if (o.binary.empty() || o.outDir.empty()) {
    std::fprintf(stderr, "usage: inkmarch-window-check --game INKMARCH --out FOLDER [--data DIR]\n");
    return 2;
  }
  const windowdrive::DriveResult r = windowdrive::Drive(o);
  int failed = 0;
  for (const auto& f : r.findings) {
    std::printf("%s  %s: %s\n", f.ok ? "ok  " : "FAIL", f.what.c_str(), f.detail.c_str());
    failed += f.ok ? 0 : 1;
  }
  if (!r.failure.empty()) {
    std::printf("FAIL  the drive did not go through: %s\n", r.failure.c_str());
    ++failed;
  }
  std::printf("      frame rate on the menu: %.1f frames a second (the game asks for 60)\n", r.framesPerSecond);
  std::printf("screenshots, trace and the game's log: %s\n", o.outDir.c_str());
  return failed ? 1 : 0;
}
