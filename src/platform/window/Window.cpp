/*
 * Opens one SDL window with a GL context and ImGui, or a hidden one whose frames land in a
 * framebuffer object, and turns mouse and touch events into a single pointer. Create builds things
 * in order (video, window and context, frame rate, offscreen target, ImGui) and on a later failure
 * hands the half-made state to Destroy. A frame then runs PollEvents, BeginFrame, the caller's
 * drawing and EndFrame, with LimitFrameRate sleeping when vsync is not pacing the swaps.
 * ReadPixels and SavePng take whatever the current target holds, so in a visible window they
 * belong before the swap.
 */
#include "platform/window/Window.h"

#include "platform/data/FileAccess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include "platform/render/Gl.h"
#include <imgui.h>
#include <spdlog/spdlog.h>

// Static, so another module bundling stb_image_write cannot clash with this copy.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace platform {
namespace {

constexpr int kMaxSide = 16384;
// Destroy passes this same mask to SDL_QuitSubSystem, which counts starts per subsystem, so the
// two calls must stay balanced.
constexpr Uint32 kSdlSystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

// One configuration to try; samples 0 asks for no multisampling.
struct ContextAttempt {
  bool gles;
  int samples;
};

// SDL reads these when the window is created as well as when the context is, so they must be set
// before SDL_CreateWindow. The reset clears what a failed attempt left behind.
void SetContextAttributes(const ContextAttempt& a) {
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                      a.gles ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, a.gles ? 0 : 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, a.samples > 0 ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, a.samples);
}


}  // namespace

Window::~Window() { Destroy(); }

// Starts with Destroy, so calling it on an open window replaces that window, and every field
// begins from its cleared value. On failure the reason goes to error if given.
bool Window::Create(const WindowOptions& options, std::string* error) {
  Destroy();
  std::string ignored;
  std::string& err = error ? *error : ignored;
  const WindowOptions defaults;
  // Width and height stand or fall together: 0 x 600 gives the default width and the default
  // height, not a mix of the two.
  const bool sizeOk = options.width > 0 && options.height > 0 && options.width <= kMaxSide &&
                      options.height <= kMaxSide;
  const int width = sizeOk ? options.width : defaults.width;
  const int height = sizeOk ? options.height : defaults.height;
  offscreen_ = options.offscreen;

  // The driver is chosen when video starts; put the variable back so nothing else inherits it.
  const char* previous = std::getenv("SDL_VIDEODRIVER");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = previous ? previous : "";
  if (offscreen_) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const int initResult = SDL_InitSubSystem(kSdlSystems);
  if (offscreen_) {
    if (previous) {
      setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    } else {
      unsetenv("SDL_VIDEODRIVER");
    }
  }
  if (initResult != 0) {
    err = std::string("cannot open a display (SDL: ") + SDL_GetError() +
          "); render offscreen or run under a virtual display such as xvfb-run";
    return false;
  }
  sdlStarted_ = true;
  // Without a display SDL quietly falls back to a driver nobody can see.
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string driverName = driver ? driver : "";
  // Offscreen mode asks for such a driver on purpose; only a window meant to be seen is refused
  // here.
  if (!offscreen_ && (driverName == "offscreen" || driverName == "dummy" || driverName == "evdev")) {
    err = "no display available (SDL found only its '" + driverName +
          "' driver); render offscreen or run under a virtual display such as xvfb-run";
    Destroy();
    return false;
  }

  // Keeps SDL from repeating mouse input as touch events, which would offer the same press twice.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (offscreen_) flags |= SDL_WINDOW_HIDDEN;
  // A visible window tries GL with 4 samples, GL without, then GLES with 4 and GLES without.
  // Offscreen has no multisampled tries, as its own renderbuffers are single-sampled, and
  // forceGles drops the GL ones.
  std::vector<ContextAttempt> attempts;
  for (bool gles : {false, true}) {
    if (!gles && options.forceGles) continue;
    if (!offscreen_) attempts.push_back({gles, 4});
    attempts.push_back({gles, 0});
  }
  std::string failures;
  // The window is made anew for each attempt because its pixel format is fixed at creation.
  for (const ContextAttempt& a : attempts) {
    SetContextAttributes(a);
    window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width, height, flags);
    if (window_) glContext_ = SDL_GL_CreateContext(window_);
    if (glContext_ && SDL_GL_MakeCurrent(window_, glContext_) == 0) {
      gles_ = a.gles;
      break;
    }
    // The SDL error is read before the cleanup below, whose own calls could overwrite it.
    failures += std::string(a.gles ? " GLES 3.0" : " GL 3.3 core") +
                (a.samples ? " with MSAA: " : ": ") + SDL_GetError() + ";";
    if (glContext_) SDL_GL_DeleteContext(glContext_);
    if (window_) SDL_DestroyWindow(window_);
    glContext_ = nullptr;
    window_ = nullptr;
  }
  // A failed attempt always nulls window_, so a null here means that none succeeded.
  if (!window_) {
    err = "no GL context could be made:" + failures;
    Destroy();
    return false;
  }
  // Another context may still be GLES under a desktop request; the shaders follow what we got.
  gles_ = !gl::IsDesktop();
  spdlog::info("window: {} {}.{} ({}) on SDL's {} driver, {}x{}{}", gles_ ? "GLES" : "GL",
               gl::Version() / 10, gl::Version() % 10,
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)), driverName, width, height,
               offscreen_ ? " offscreen" : "");

  vsyncAllowed_ = !offscreen_ && options.vsync;
  // Destroy left requestedFrameRate_ at -1, so this 0 counts as a change and the swap interval and
  // pacer are really set up.
  SetFrameRate(0);

  // CreateOffscreenTarget allocates from framebufferSize_, so the sizes must be set before it
  // runs.
  windowSize_ = Vec2i(width, height);
  framebufferSize_ = windowSize_;
  if (offscreen_ && !CreateOffscreenTarget(&err)) {
    Destroy();
    return false;
  }
  RefreshSizes();

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini left in the working directory
  io.LogFilename = nullptr;
  io.Fonts->AddFontDefault();  // the debug overlay's font
  std::string fontError;
  if (!LoadUiFonts(fonts_, &fontError)) spdlog::warn("window: {}", fontError);
  // Set before the backends start, so that if either fails Destroy still frees the ImGui context.
  imguiStarted_ = true;
  if (!ImGui_ImplSDL2_InitForOpenGL(window_, glContext_) ||
      !ImGui_ImplOpenGL3_Init(gles_ ? "#version 300 es" : "#version 330 core")) {
    err = "ImGui could not start on this context";
    Destroy();
    return false;
  }
  return true;
}

// Needs the context current and framebufferSize_ set. On failure the GL names stay in the fields
// for Destroy to delete.
bool Window::CreateOffscreenTarget(std::string* error) {
  glGenFramebuffers(1, &fbo_);
  glGenRenderbuffers(1, &colorRb_);
  glGenRenderbuffers(1, &depthRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, framebufferSize_.x, framebufferSize_.y);
  glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, framebufferSize_.x,
                        framebufferSize_.y);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    if (error) *error = "offscreen framebuffer incomplete (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

// Works on a window at any stage of creation, and again on one already destroyed: each handle is
// tested, then cleared. ImGui goes first because its renderer backend deletes GL objects and needs
// the context, and the context goes before its window.
void Window::Destroy() {
  if (imguiStarted_) {
    // Each backend shuts down only if it started; both check that themselves.
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    imguiStarted_ = false;
  }
  frameActive_ = false;
  if (glContext_) {
    // The deletes below act on the current context, which could be another window's by now.
    SDL_GL_MakeCurrent(window_, glContext_);
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    // GL ignores a zero name, so one call covers the case where only one of the two exists.
    const GLuint rbs[] = {colorRb_, depthRb_};
    if (colorRb_ || depthRb_) glDeleteRenderbuffers(2, rbs);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(glContext_);
    glContext_ = nullptr;
  }
  fbo_ = colorRb_ = depthRb_ = 0;
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  if (sdlStarted_) SDL_QuitSubSystem(kSdlSystems);
  sdlStarted_ = false;
  holder_ = Holder::None;
  input_ = WindowInput{};
  // No real request equals -1, so the next SetFrameRate is applied even if it asks for the same
  // rate as before.
  requestedFrameRate_ = -1;
  fonts_ = UiFonts{};
}

// windowSize_ is in the units of mouse events, framebufferSize_ in pixels: on a display scaled by
// 2, a 500 x 800 window can have a 1000 x 1600 framebuffer. A zero size is dropped and the last
// good one kept, so later divisions and viewports don't see 0.
void Window::RefreshSizes() {
  if (!window_ || offscreen_) return;  // the offscreen target keeps the size it was made with
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (w > 0 && h > 0) windowSize_ = Vec2i(w, h);
  SDL_GL_GetDrawableSize(window_, &w, &h);
  if (w > 0 && h > 0) framebufferSize_ = Vec2i(w, h);
}

// Ends the current hold, whoever has it, and leaves the position where it was. pressed is not
// touched, so a quick tap within one poll shows as pressed and released with held false.
void Window::ReleasePointer(PointerState& pointer) {
  if (holder_ == Holder::None) return;
  pointer.released = true;
  pointer.held = false;
  holder_ = Holder::None;
}

// Call once per frame. The one-frame flags are cleared even without a window, so an old press is
// not seen twice; held, position, quitRequested and debugOverlayRequested carry over between
// polls. One source holds the pointer at a time, and only its own release, or loss of focus, frees
// it.
void Window::PollEvents() {
  WindowInput& input = input_;
  PointerState& pointer = input.pointer;
  pointer.pressed = false;
  pointer.released = false;
  input.muteToggled = false;
  if (!window_) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // ImGui gets every event, including those the pointer ignores below. WantCaptureMouse is
    // worked out in ImGui's NewFrame, so it reflects the last frame begun.
    if (imguiStarted_) ImGui_ImplSDL2_ProcessEvent(&e);
    const bool uiWantsMouse = imguiStarted_ && ImGui::GetIO().WantCaptureMouse;
    switch (e.type) {
      case SDL_QUIT:
        input.quitRequested = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) input.quitRequested = true;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED) {
          RefreshSizes();
        }
        // Another monitor may refresh at another rate: choose vsync or the pacer again.
        if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) requestedFrameRate_ = -1;
        // A release outside a window that lost focus never arrives; don't leave a stroke stuck.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ReleasePointer(pointer);
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_F1 && !e.key.repeat) {
          input.debugOverlayRequested = !input.debugOverlayRequested;
        }
        // Flipped rather than set: two presses within one poll cancel out, as two toggles should.
        if (e.key.keysym.sym == SDLK_m && !e.key.repeat) input.muteToggled = !input.muteToggled;
        break;
      case SDL_MOUSEBUTTONDOWN:
        // SDL also reports touches as mouse events under this id; the finger cases handle them, so
        // taking them here would count a touch twice.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        // ImGui's claim matters only at the press. A drag begun outside its windows keeps its
        // motion and release even when it passes over one.
        if (holder_ != Holder::None || uiWantsMouse) break;
        holder_ = Holder::Mouse;
        pointer.pressed = true;
        pointer.held = true;
        pointer.position = Vec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        break;
      case SDL_MOUSEMOTION:
        // Motion counts without a button too, so the position follows a hovering mouse, but it
        // must not pull the pointer away from a finger that holds it.
        if (e.motion.which == SDL_TOUCH_MOUSEID || holder_ == Holder::Finger) break;
        pointer.position = Vec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        if (holder_ != Holder::Mouse) break;
        pointer.position = Vec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        ReleasePointer(pointer);
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        if (e.tfinger.touchId == SDL_MOUSE_TOUCHID) break;
        const bool mine = holder_ == Holder::Finger && e.tfinger.fingerId == fingerId_;
        if (e.type == SDL_FINGERDOWN && (holder_ != Holder::None || uiWantsMouse)) break;
        if (e.type != SDL_FINGERDOWN && !mine) break;  // a second finger is ignored
        // Touch coordinates are fractions of the window: x 0.5 in a window 1080 wide becomes 540,
        // the same units as the mouse. Bad values keep the old position, yet the press or release
        // below still counts, so a hold cannot stick.
        if (IsFinite(Vec2(e.tfinger.x, e.tfinger.y))) {
          pointer.position = Vec2(e.tfinger.x * windowSize_.x, e.tfinger.y * windowSize_.y);
        }
        if (e.type == SDL_FINGERDOWN) {
          holder_ = Holder::Finger;
          fingerId_ = e.tfinger.fingerId;
          pointer.pressed = true;
          pointer.held = true;
        } else if (e.type == SDL_FINGERUP) {
          ReleasePointer(pointer);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Call after PollEvents, so ImGui has this frame's input. fbo_ is 0 for a visible window, which
// binds the window's own back buffer.
void Window::BeginFrame() {
  if (!window_) return;
  if (frameActive_) EndFrame(false);  // a frame left open is closed rather than nested
  RefreshSizes();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, framebufferSize_.x, framebufferSize_.y);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui asserts on a zero step; a long stall should not fling its animations either.
  io.DeltaTime = std::clamp(std::isfinite(io.DeltaTime) ? io.DeltaTime : 0.0f, 1e-4f, 0.25f);
  // The SDL backend has just filled these from the hidden window; the target's fixed size must
  // replace them before NewFrame reads them.
  if (offscreen_) {
    io.DisplaySize = ImVec2(static_cast<float>(windowSize_.x), static_cast<float>(windowSize_.y));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  }
  ImGui::NewFrame();
  frameActive_ = true;
}

// Draws ImGui over the scene even when swap is false, which leaves the finished picture in the
// back buffer for ReadPixels. The target is bound again because drawing since BeginFrame may have
// bound another.
void Window::EndFrame(bool swap) {
  if (!window_ || !frameActive_) return;
  frameActive_ = false;
  ImGui::Render();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (swap && !offscreen_) SDL_GL_SwapWindow(window_);
}

// Fills rgba with width x height x 4 bytes, top row first. After a swap the back buffer's contents
// are undefined, so a visible window must be read between EndFrame(false) and the next swap.
bool Window::ReadPixels(std::vector<std::uint8_t>& rgba) {
  if (!window_) return false;
  const int w = framebufferSize_.x;
  const int h = framebufferSize_.y;
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  rgba.resize(row * static_cast<std::size_t>(h));
  // Drains errors left by earlier calls, so the check after the read reports this read alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  if (!fbo_) glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return false;
  // GL's rows start at the bottom.
  std::vector<std::uint8_t>& tmp = pngScratch_;
  tmp.resize(row);
  // Swaps rows from the outside in. With h = 5, rows 0 and 4 then 1 and 3 change places, and row 2
  // stays.
  for (int y = 0; y < h / 2; ++y) {
    std::uint8_t* top = rgba.data() + row * y;
    std::uint8_t* bottom = rgba.data() + row * (h - 1 - y);
    std::memcpy(tmp.data(), top, row);
    std::memcpy(top, bottom, row);
    std::memcpy(bottom, tmp.data(), row);
  }
  return true;
}

bool Window::SavePng(const std::string& path, std::string* error) {
  std::vector<std::uint8_t> rgba;
  if (!ReadPixels(rgba)) {
    if (error) *error = "the frame's pixels cannot be read back";
    return false;
  }
  // Blending can leave alpha below 255 in the framebuffer, which would make parts of the saved
  // picture see-through.
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  // Encoded in memory, then written through the checked writer: stb's own file writer does not
  // check its close, so a full disk would pass for success.
  std::string png;
  // stb may hand over the data in several pieces, so each is appended to the string passed as
  // context.
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
  };
  if (stbi_write_png_to_func(append, &png, framebufferSize_.x, framebufferSize_.y, 4, rgba.data(),
                             framebufferSize_.x * 4) == 0) {
    if (error) *error = "the picture cannot be encoded";
    return false;
  }
  std::string why;
  if (!WriteFileChecked(path, png, why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}

// Returns 0 when the rate is unknown, which ChoosePacing never treats as a match for a requested
// rate.
int Window::DisplayRefreshRate() const {
  if (!window_) return 0;
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

// Cheap to call every frame, as an unchanged request returns at once. PollEvents resets
// requestedFrameRate_ when the window changes display, so the next call chooses again. With vsync
// allowed, 60 asked on a 60 Hz display uses vsync; on a 144 Hz one it is paced at 60.
void Window::SetFrameRate(int framesPerSecond) {
  if (!window_ || framesPerSecond == requestedFrameRate_) return;
  requestedFrameRate_ = framesPerSecond;
  const int displayHz = DisplayRefreshRate();
  const PacingChoice choice = ChoosePacing(framesPerSecond, displayHz, vsyncAllowed_);
  // The driver can refuse vsync; the pacer then takes over, and the interval is set to 0 so that
  // the two never both wait.
  vsync_ = choice.vsync && SDL_GL_SetSwapInterval(1) == 0;
  if (!vsync_) SDL_GL_SetSwapInterval(0);
  pacer_ = FramePacer(choice.framesPerSecond);
  // With 0 asked, vsync on a 144 Hz display reports 144; without vsync, or with an unknown display
  // rate, it reports the pacer's 60.
  frameRate_ = vsync_ && framesPerSecond <= 0 && displayHz > 0 ? displayHz : int(choice.framesPerSecond);
  spdlog::info("window: {} frames a second asked, display at {} Hz: {} at {}", framesPerSecond, displayHz,
               vsync_ ? "vsync" : "paced by the clock", frameRate_);
}

// Call once per frame, since each SleepFor moves the schedule on by a period. At 60 a second, a
// first call at 10.000 s sets the next frame for 10.0167, so a call at 10.010 sleeps about 6.7 ms.
// Under vsync the swap does the waiting.
void Window::LimitFrameRate() {
  if (vsync_) return;
  const double now = static_cast<double>(SDL_GetPerformanceCounter()) /
                     static_cast<double>(SDL_GetPerformanceFrequency());
  const double wait = pacer_.SleepFor(now);
  if (wait > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

}  // namespace platform
