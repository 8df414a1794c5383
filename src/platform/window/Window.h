#pragma once
// The SDL2 window and its GL context, pointer input from mouse and touch, ImGui's platform and GL
// set-up, and frame read-back for screenshots. Offscreen mode renders into a framebuffer object
// without any display (SDL's offscreen driver over EGL).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/PointerState.h"
#include "platform/math/Math.h"
#include "platform/render/Renderer.h"
#include "platform/render/UiFonts.h"
#include "platform/window/FramePacer.h"

struct SDL_Window;

namespace platform {

struct WindowOptions {
  int width = 540;   ///< window pixels; a bad size falls back to the default
  int height = 960;
  bool offscreen = false;
  std::string title = "inkmarch";
  bool vsync = true;
  /// Skips GL 3.3 core and asks for GLES 3.0 straight away (to exercise that path).
  bool forceGles = false;

  /// A window of that size drawn off the screen, as tests and benchmarks open it.
  static WindowOptions Offscreen(int width, int height) {
    WindowOptions o;
    o.width = width;
    o.height = height;
    o.offscreen = true;
    return o;
  }
};

/// What the window has heard, kept by the window for as long as it is open: a press held over
/// many frames stays held, and the overlay stays on, because nobody gets to start this afresh.
/// The pointer is the first mouse button or the first finger down (the scene's PointerState;
/// pressed and released are this frame's edges, and a quick tap has both set).
struct WindowInput {
  PointerState pointer;
  bool quitRequested = false;
  /// Flipped by F1; the game shows its debug overlay while set.
  bool debugOverlayRequested = false;
  /// M was pressed this frame (an odd number of times): the sound goes off, or back on.
  bool muteToggled = false;
};

class Window {
 public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Opens the window and a GL 3.3 core context (GLES 3.0 if core fails), and sets up ImGui.
  /// False with the reason in error, e.g. when there is no display and offscreen is off.
  bool Create(const WindowOptions& options, std::string* error);
  void Destroy();
  bool IsOpen() const { return window_ != nullptr; }

  /// Drains SDL's events into Input() (and ImGui), clearing last frame's press and release
  /// first. Presses over a debug window go to ImGui only.
  void PollEvents();
  const WindowInput& Input() const { return input_; }

  /// Window size in window pixels; never zero once created (a minimised window keeps its last).
  Vec2 Size() const { return Vec2(windowSize_); }
  Vec2i FramebufferSize() const { return framebufferSize_; }
  RenderTarget Target() const { return RenderTarget{Size(), framebufferSize_, &fonts_}; }
  const UiFonts& Fonts() const { return fonts_; }
  bool IsGles() const { return gles_; }

  /// Binds the frame's framebuffer and starts the ImGui frame; draw between this and EndFrame.
  void BeginFrame();
  /// Draws ImGui, then presents when swap is set (offscreen frames stay in their framebuffer).
  void EndFrame(bool swap = true);

  /// The last frame as RGBA rows from the top, FramebufferSize() large. In a visible window call it
  /// after EndFrame(false), before the swap.
  bool ReadPixels(std::vector<std::uint8_t>& rgba);
  /// ReadPixels into a PNG file, opaque.
  /// Writes the last frame as a PNG; false with a message when the file was not written whole.
  bool SavePng(const std::string& path, std::string* error = nullptr);

  /// Holds the frame rate the game asked for (0: none, vsync or the default 60): vsync when the
  /// display refreshes at that rate, otherwise swaps unsynchronised and paced by the clock.
  void SetFrameRate(int framesPerSecond);
  /// The rate SetFrameRate last chose to hold (frames per second), and the display's refresh
  /// (0 when SDL cannot tell).
  int FrameRate() const { return frameRate_; }
  int DisplayRefreshRate() const;
  /// Sleeps out the rest of the frame when vsync does not pace frames.
  void LimitFrameRate();

 private:
  bool CreateContext(const WindowOptions& options, std::string* error);
  bool CreateOffscreenTarget(std::string* error);
  void RefreshSizes();
  void ReleasePointer(PointerState& pointer);

  SDL_Window* window_ = nullptr;
  void* glContext_ = nullptr;
  bool sdlStarted_ = false;
  bool imguiStarted_ = false;
  bool frameActive_ = false;
  bool gles_ = false;
  bool vsync_ = false;
  bool vsyncAllowed_ = false;
  bool offscreen_ = false;
  Vec2i windowSize_{0};
  Vec2i framebufferSize_{0};
  unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;
  UiFonts fonts_;
  FramePacer pacer_;
  int frameRate_ = 0;
  int requestedFrameRate_ = -1;
  WindowInput input_;
  // Which device holds the pointer, so one touch is not also seen as its synthetic mouse twin.
  enum class Holder { None, Mouse, Finger } holder_ = Holder::None;
  std::int64_t fingerId_ = 0;
  std::vector<std::uint8_t> pngScratch_;
};

}  // namespace platform
