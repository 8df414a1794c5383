#pragma once
// The standard drive of the game's real window, as a new player would: open the game, click PLAY,
// drag a stroke across the ground, lose the focus in the middle of another stroke, switch the
// debug overlay on with F1 and off again, close the window. It records the game's trace and screenshots
// and judges what a player must see.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "XSession.h"

namespace windowdrive {

struct DriveOptions {
  std::filesystem::path binary;  ///< the inkmarch executable
  std::filesystem::path dataDir = INKMARCH_DATA_DIR;
  /// Screenshots, the trace, the game's log and its throwaway save go here.
  std::filesystem::path outDir;
  int width = 540, height = 960;
  /// World x of the drag's ends (at z = dragZ on the ground): about 6 units long.
  float dragFromX = -3.1f, dragToX = 3.1f, dragZ = 3.0f;
};

struct Shot {
  std::string name;  ///< file name in outDir
  Image image;
  std::uint64_t frame = 0;  ///< window frames presented when it was taken
};

struct Finding {
  std::string what;
  bool ok = false;
  std::string detail;
};

struct DriveResult {
  /// Empty when the drive went through; otherwise what stopped it (no Xvfb, no window, ...).
  std::string failure;
  std::vector<nlohmann::json> trace;
  std::vector<Shot> shots;
  int exitCode = -1;
  /// Trace lines written before each step began.
  std::size_t linesBeforeDrag = 0, linesBeforeFocusLoss = 0, linesAfterFocusLoss = 0;
  std::uint64_t overlayFrames = 0;  ///< window frames between the two overlay screenshots
  /// Frames the window presented in two seconds of the wall clock, halved (for people to read;
  /// a loaded machine shows less than the game asks for).
  double framesPerSecond = 0.0;
  std::vector<Finding> findings;

  const Shot* FindShot(const std::string& name) const;
};

/// Runs the drive (about fifteen seconds on an idle machine) and fills in the findings.
DriveResult Drive(const DriveOptions& options);

/// Share of a screenshot's debug-overlay area covered by the overlay's dark window.
double OverlayCoverage(const Image& image);
/// Pixels of the player's minion blue in the rows y0 to y1 of a screenshot.
int MinionBluePixels(const Image& image, int y0, int y1);

}  // namespace windowdrive
