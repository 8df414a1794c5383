#pragma once
// The GL API for every platform: desktop GL and GLES through libepoxy, the browser's WebGL 2 through
// GLES 3 directly. Include this, never a GL header of its own, so the browser build keeps compiling.

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

namespace platform::gl {

/// True on desktop GL, false on GLES (and WebGL).
inline bool IsDesktop() {
#ifdef __EMSCRIPTEN__
  return false;
#else
  return epoxy_is_desktop_gl();
#endif
}

/// The context's version times ten (33 for 3.3); WebGL 2 is GLES 3.0.
inline int Version() {
#ifdef __EMSCRIPTEN__
  return 30;
#else
  return epoxy_gl_version();
#endif
}

}  // namespace platform::gl
