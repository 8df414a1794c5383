# The browser build's libraries, under the names the desktop build finds them by, so the targets
# below them are the same. Bullet, SDL2, ImGui and SQLite come from INKMARCH_WEB_PREFIX (built from
# Debian's source packages by scripts/web/deps.sh); the header-only libraries are Debian's own
# headers, reached through a folder of links so that nothing else of /usr/include is seen.

if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "INKMARCH_WEB needs emscripten's tool chain: use scripts/web.sh")
endif()
set(INKMARCH_WEB_PREFIX "" CACHE PATH "Prefix with the web build's Bullet, SDL2, ImGui and SQLite")
if(NOT EXISTS "${INKMARCH_WEB_PREFIX}/lib/libSDL2.a")
  message(FATAL_ERROR "INKMARCH_WEB_PREFIX (${INKMARCH_WEB_PREFIX}) holds no built libraries: use scripts/web.sh")
endif()

set(_web_links "${CMAKE_BINARY_DIR}/web-include")
file(MAKE_DIRECTORY "${_web_links}")
foreach(_dir nlohmann glm stb spdlog fmt CLI)
  if(NOT EXISTS "/usr/include/${_dir}")
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${_dir}" "${_web_links}/${_dir}" SYMBOLIC)
endforeach()

# Our own stand-ins for what this libc++ lacks come first.
add_compile_options("-I${CMAKE_SOURCE_DIR}/cmake/web/include" -sUSE_SDL=0 -Wno-deprecated-experimental-coroutine)
add_link_options(-sUSE_SDL=0)

function(_web_lib name)
  cmake_parse_arguments(A "" "" "INCLUDES;LIBS;DEFINES;OPTIONS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${A_INCLUDES}"
    INTERFACE_LINK_LIBRARIES "${A_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}"
    INTERFACE_COMPILE_OPTIONS "${A_OPTIONS}")
endfunction()

set(_p "${INKMARCH_WEB_PREFIX}")
_web_lib(glm::glm INCLUDES "${_web_links}")
_web_lib(nlohmann_json::nlohmann_json INCLUDES "${_web_links}")
_web_lib(spdlog::spdlog INCLUDES "${_web_links}" DEFINES SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
_web_lib(CLI11::CLI11 INCLUDES "${_web_links}")
_web_lib(PkgConfig::STB INCLUDES "${_web_links}/stb")
_web_lib(SQLite::SQLite3 INCLUDES "${_p}/include" LIBS "${_p}/lib/libsqlite3.a")
_web_lib(PkgConfig::BULLET INCLUDES "${_p}/include/bullet"
  LIBS "${_p}/lib/libBulletDynamics.a;${_p}/lib/libBulletCollision.a;${_p}/lib/libLinearMath.a")
# emcc has SDL headers of its own on the path: ours must be found before them, hence -I.
_web_lib(SDL2::SDL2 OPTIONS "-I${_p}/include/SDL2" LIBS "${_p}/lib/libSDL2.a")
_web_lib(PkgConfig::IMGUI INCLUDES "${_p}/include/imgui" LIBS "${_p}/lib/libimgui.a;SDL2::SDL2"
  DEFINES IMGUI_IMPL_OPENGL_ES3)
# GL is the browser's WebGL 2 through <GLES3/gl3.h>; no loader.
_web_lib(PkgConfig::EPOXY)
_web_lib(OpenGL::GL)
