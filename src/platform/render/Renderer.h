#pragma once
// Draws a RenderList with OpenGL 3.3 core or OpenGL ES 3.0: the 3D pass (instanced, a few draw
// calls per mesh kind), then world labels and the UI into ImGui's background draw list. Needs a
// current context (the Window makes one); it knows no scene or game class.

#include <deque>
#include <string>

#include "platform/math/Math.h"
#include "platform/render/Batches.h"
#include "platform/render/RenderList.h"
#include "platform/render/SdfText.h"
#include "platform/render/UiFonts.h"

struct ImDrawList;
struct ImDrawCmd;
struct ImFont;

namespace platform {

/// Where a frame goes. windowSize is what UI pixels and labels are measured in; the framebuffer
/// may be larger on a high-density display.
struct RenderTarget {
  Vec2 windowSize{0.0f};
  Vec2i framebufferSize{0};
  const UiFonts* fonts = nullptr;
};

struct RenderStats {
  int drawCalls = 0;  ///< the renderer's own GL draws (ImGui's few are not counted)
  int instances = 0;  ///< meshes and particles drawn
  double cpuMs = 0.0;  ///< CPU time spent in Render, milliseconds
};

class Renderer {
 public:
  Renderer() = default;
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  /// Builds the shader and the meshes in the current GL context. False, with the reason, when the
  /// context is too old or the shader does not compile.
  bool Init(std::string* error);
  /// Frees the GL objects; call while the context is still current (a lost context is skipped).
  void Shutdown();

  /// Draws the list into the bound framebuffer. World labels and UI need an ImGui frame in
  /// progress (Window::BeginFrame) and are skipped without one; the 3D pass is skipped before
  /// Init or with an empty framebuffer.
  RenderStats Render(const RenderList& list, const RenderTarget& target);

  /// The batches of the last frame, for debug overlays.
  const Batches& LastBatches() const { return batches_; }
  /// Whether text is drawn from the distance-field atlas (else from ImGui's own fonts).
  bool HasSdfText() const { return sdfProgram_ != 0 && sdfTexture_ != 0; }

  /// How one run of text is drawn: set by a draw callback just before its glyphs.
  struct SdfStyle {
    const Renderer* renderer = nullptr;
    Vec4 outline{0.0f};
    float outlineField = 0.0f;  ///< outline width in field units
  };

 private:
  int Draw3D(const RenderList& list, Vec2i framebufferSize);
  void Draw2D(const RenderList& list, const RenderTarget& target) const;
  void DrawText(ImDrawList* drawList, ImFont* fallbackFont, float size, Vec2 center, const std::string& text,
                bool bold, Vec4 color, Vec4 outline, float outlinePx) const;
  bool InitSdfText(const std::string& header, std::string* error);
  void UseSdf(const SdfStyle& style) const;
  static void SdfCallback(const ImDrawList* drawList, const ImDrawCmd* command);
  void UploadInstances();
  void PointInstanceAttributes(int firstInstance);

  bool ready_ = false;
  void* context_ = nullptr;  // the SDL GL context the objects belong to
  unsigned program_ = 0, stripesProgram_ = 0, flatProgram_ = 0;
  unsigned meshVao_ = 0, meshVbo_ = 0, meshIbo_ = 0;
  unsigned instanceVbo_ = 0;
  long instanceCapacityBytes_ = 0;
  unsigned ribbonVao_ = 0, ribbonVbo_ = 0;
  long ribbonCapacityBytes_ = 0;
  MeshSet::Range ranges_[kBatchMeshCount]{};
  SdfAtlas sdf_;  // glyph metrics; its pixels live on the GPU once uploaded
  unsigned sdfProgram_ = 0, sdfTexture_ = 0;
  int uSdfProj_ = -1, uSdfOutline_ = -1, uSdfOutlineField_ = -1;
  // Kept until the next frame's text, since ImGui draws after Render returns.
  mutable std::deque<SdfStyle> sdfStyles_;
  Batches batches_;
};

}  // namespace platform
