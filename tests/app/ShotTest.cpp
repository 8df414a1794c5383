// Renders the real game offscreen through `inkmarch shot` and checks the pictures show the scene
// and the HUD rather than a blank or garbled frame.

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* At(int x, int y) const { return &rgba[size_t(y * w + x) * 4]; }
};

bool Load(const std::string& path, Image& out) {
  int n = 0;
  unsigned char* data = stbi_load(path.c_str(), &out.w, &out.h, &n, 4);
  if (!data) return false;
  out.rgba.assign(data, data + size_t(out.w) * out.h * 4);
  stbi_image_free(data);
  return true;
}

// How many pixels of a region are close to a colour.
int CountNear(const Image& img, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance = 40) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.h, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.w, x1); ++x) {
      const unsigned char* p = img.At(x, y);
      if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < tolerance) ++n;
    }
  return n;
}

int DistinctColours(const Image& img) {
  std::set<int> colours;
  for (int y = 0; y < img.h; y += 3)
    for (int x = 0; x < img.w; x += 3) {
      const unsigned char* p = img.At(x, y);
      colours.insert((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
    }
  return int(colours.size());
}

std::string Shot(const std::string& name, const std::string& args) {
  const auto dir = std::filesystem::temp_directory_path() / "inkmarch-shot-test";
  std::filesystem::create_directories(dir);
  const std::string out = (dir / name).string();
  std::filesystem::remove(out);
  const std::string cmd = std::string(INKMARCH_BINARY) + " shot --size 270x480 --out " + out + " " + args + " > " +
                          (dir / (name + ".log")).string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  if (rc != 0) {
    std::ifstream log(dir / (name + ".log"));
    std::string text((std::istreambuf_iterator<char>(log)), {});
    if (text.find("no offscreen GL context") != std::string::npos) return "skip:" + text;
    ADD_FAILURE() << cmd << " failed:\n" << text;
  }
  return out;
}

}  // namespace

TEST(Shot, MenuShowsTheCourseTheCharacterAndThePlayButton) {
  const std::string path = Shot("menu.png", "--frames 20");
  if (path.rfind("skip:", 0) == 0) GTEST_SKIP() << path;
  Image img;
  ASSERT_TRUE(Load(path, img));
  ASSERT_EQ(img.w, 270);
  ASSERT_EQ(img.h, 480);
  EXPECT_GT(DistinctColours(img), 20) << "a flat or garbled frame";
  // The player's blue character stands in the lower middle of the screen.
  EXPECT_GT(CountNear(img, 90, 250, 180, 400, 0x2b, 0x5f, 0xd9, 90), 100);
  // The green start button is on the menu.
  EXPECT_GT(CountNear(img, 40, 250, 230, 340, 0x38, 0xc1, 0x72, 60), 500);
  // Sky at the very top, ground below it.
  const unsigned char* top = img.At(5, 2);
  EXPECT_GT(top[2], top[0]) << "the top corner should be sky blue";
}

TEST(Shot, AMomentOfPlayShowsTheSupplyBarInsteadOfTheMenu) {
  const auto dir = std::filesystem::temp_directory_path() / "inkmarch-shot-test";
  std::filesystem::create_directories(dir);
  const auto script = dir / "start.json";
  std::ofstream(script) << R"({"actions": [{"t": 0.2, "click": "StartButton"}]})";
  const std::string path = Shot("play.png", "--frames 90 --input " + script.string());
  if (path.rfind("skip:", 0) == 0) GTEST_SKIP() << path;
  Image img;
  ASSERT_TRUE(Load(path, img));
  EXPECT_GT(DistinctColours(img), 20);
  EXPECT_LT(CountNear(img, 40, 250, 230, 340, 0x38, 0xc1, 0x72, 60), 100) << "the menu should be gone";
  // The supply bar fills the bottom of the screen in the player's blue.
  EXPECT_GT(CountNear(img, 20, 420, 250, 470, 0x3d, 0x7e, 0xff, 90), 300);
}
