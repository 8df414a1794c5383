#pragma once
// The validator's win-rate curve as a picture: one point per level, the band the last level
// should land in, written as a PNG.

#include <string>
#include <vector>

namespace inkmarch {

struct CurvePlot {
  std::string title;
  /// Win rate in percent per level, in play order; a negative value is a level not played.
  std::vector<double> winRates;
  /// The band the last level should end in, percent.
  double lastLow = 40.0, lastHigh = 60.0;
};

/// Writes the plot to path; false (with the reason) when the file cannot be written.
bool WriteCurvePlot(const CurvePlot& plot, const std::string& path, std::string& error);

}  // namespace inkmarch
