#pragma once
// The TrueType fonts for world labels and UI text, held in the ImGui font atlas.

#include <array>
#include <string>

struct ImFont;

namespace platform {

struct UiFonts {
  /// Pixel sizes baked into the atlas; text is scaled from the nearest larger one.
  static constexpr std::array<float, 3> kSizes = {24.0f, 48.0f, 96.0f};
  std::array<ImFont*, kSizes.size()> regular{};
  std::array<ImFont*, kSizes.size()> bold{};

  /// The font to draw text of this height with; nullptr when none was loaded.
  ImFont* Pick(float heightPx, bool wantBold) const;
};

inline constexpr const char* kRegularFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kBoldFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

/// Adds DejaVu Sans regular and bold to the current ImGui context's atlas (before it is built).
/// A missing file leaves its entries empty and says so in error; the other style stands in.
bool LoadUiFonts(UiFonts& fonts, std::string* error,
                 const std::string& regularPath = kRegularFontPath, const std::string& boldPath = kBoldFontPath);

}  // namespace platform
