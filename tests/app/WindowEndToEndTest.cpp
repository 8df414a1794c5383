// The game as a person meets it: the real executable in a real window under a virtual X server,
// driven by real X input (XTEST). Every wait counts frames the window presented, so a slow or
// loaded machine only makes it take longer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowDrive.h"
#include "store/TempDir.h"

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WindowEndToEnd, PlayDragOverlayFocusAndCloseInARealWindow) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb: scripts/install-deps.sh installs it";
  testing_support::TempDir dir;
  windowdrive::DriveOptions o;
  o.binary = INKMARCH_BINARY;
  o.outDir = dir.path() / "drive";
  const windowdrive::DriveResult r = windowdrive::Drive(o);
  const std::string log = Slurp(o.outDir / "game.log");
  ASSERT_TRUE(r.failure.empty()) << r.failure << "\ngame log:\n" << log;

  for (const windowdrive::Finding& f : r.findings) EXPECT_TRUE(f.ok) << f.what << ": " << f.detail;
  EXPECT_GE(r.findings.size(), 7u) << "every finding was judged, screenshots included";

  // The trace is the window's own play: frames and seconds as it played them, in order.
  ASSERT_FALSE(r.trace.empty());
  std::uint64_t lastFrame = 0;
  double lastTime = 0.0;
  for (const auto& e : r.trace) {
    ASSERT_GE(e["f"].get<std::uint64_t>(), lastFrame) << e.dump();
    ASSERT_GE(e["t"].get<double>(), lastTime) << e.dump();
    lastFrame = e["f"].get<std::uint64_t>();
    lastTime = e["t"].get<double>();
  }
  EXPECT_GT(lastFrame, 150u) << "the drive alone waits that many frames";

  if (HasFailure()) {
    // Keep what a person needs to see what went wrong.
    const std::filesystem::path keep = std::filesystem::temp_directory_path() /
                                       ("inkmarch-window-e2e-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::copy(o.outDir, keep, std::filesystem::copy_options::recursive, ec);
    ADD_FAILURE() << "screenshots, trace and the game's log kept in " << keep << "\ngame log:\n" << log;
  }
}

}  // namespace
