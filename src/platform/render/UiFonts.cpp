#include "platform/render/UiFonts.h"

#include <cmath>
#include <filesystem>

#include <imgui.h>

namespace platform {
namespace {

// ASCII and the multiplication sign of the gates; the atlas stays small enough to upload quickly.
const ImWchar kGlyphRanges[] = {0x0020, 0x007E, 0x00D7, 0x00D7, 0};

bool LoadStyle(const std::string& path, std::array<ImFont*, UiFonts::kSizes.size()>& out,
               std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error) *error += "font not found: " + path + "\n";
    return false;
  }
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (std::size_t i = 0; i < UiFonts::kSizes.size(); ++i) {
    ImFontConfig config;
    config.OversampleH = 1;  // the big sizes are only ever scaled down a little
    config.OversampleV = 1;
    out[i] = atlas->AddFontFromFileTTF(path.c_str(), UiFonts::kSizes[i], &config, kGlyphRanges);
    if (!out[i]) {
      if (error) *error += "font could not be read: " + path + "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

ImFont* UiFonts::Pick(float heightPx, bool wantBold) const {
  const auto& first = wantBold ? bold : regular;
  const auto& second = wantBold ? regular : bold;
  const auto& set = first.back() ? first : second;
  if (!std::isfinite(heightPx)) heightPx = kSizes.front();
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    // Scaling a glyph down by up to a quarter still looks sharp; scaling up blurs.
    if (heightPx <= kSizes[i] * 1.25f) return set[i];
  }
  return set.back();
}

bool LoadUiFonts(UiFonts& fonts, std::string* error, const std::string& regularPath,
                 const std::string& boldPath) {
  if (!ImGui::GetCurrentContext()) {
    if (error) *error += "no ImGui context for the fonts\n";
    return false;
  }
  fonts = UiFonts{};
  ImGui::GetIO().Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const bool regularOk = LoadStyle(regularPath, fonts.regular, error);
  const bool boldOk = LoadStyle(boldPath, fonts.bold, error);
  if (!regularOk) fonts.regular = {};
  if (!boldOk) fonts.bold = {};
  return regularOk && boldOk;
}

}  // namespace platform
