# The browser page and the node programs of the web build.
#   inkmarch_web  -> ${INKMARCH_WEB_OUT}/{inkmarch.js, inkmarch.wasm, inkmarch.data, index.html}
#   inkmarch      -> inkmarch.js for node: the command line (sim, validate, replays) on the host's files
#   game_bench    -> game_bench.js for node: the benchmark's game step in wasm

set(INKMARCH_WEB_OUT "${CMAKE_SOURCE_DIR}/build/web" CACHE PATH "Where the page is written")

set(_node_flags -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sMAX_WEBGL_VERSION=2
  -sINITIAL_MEMORY=64MB "--pre-js=${CMAKE_SOURCE_DIR}/app/web/node-pre.js")
target_link_options(inkmarch PRIVATE ${_node_flags})
set_target_properties(inkmarch PROPERTIES SUFFIX ".js" LINK_DEPENDS "${CMAKE_SOURCE_DIR}/app/web/node-pre.js")

add_executable(game_bench bench/game_bench.cpp)
target_link_libraries(game_bench PRIVATE inkmarch_app)
target_link_options(game_bench PRIVATE ${_node_flags})
set_target_properties(game_bench PROPERTIES SUFFIX ".js" LINK_DEPENDS "${CMAKE_SOURCE_DIR}/app/web/node-pre.js")

add_executable(inkmarch_web app/web/WebMain.cpp)
target_link_libraries(inkmarch_web PRIVATE inkmarch_app)
set(_fonts /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
# SHELL: keeps CMake from folding the repeated --preload-file flags into one.
set(_preload "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/data@/data")
foreach(_font ${_fonts})
  # The fonts keep their Debian paths, where the HUD looks for them.
  list(APPEND _preload "SHELL:--preload-file ${_font}@${_font}")
endforeach()
target_link_options(inkmarch_web PRIVATE
  -sENVIRONMENT=web -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB
  -lidbfs.js "--pre-js=${CMAKE_SOURCE_DIR}/app/web/pre.js"
  # SDL's browser audio calls these from its JavaScript, as Emscripten's own SDL port knows; a file,
  # because their names start with a dollar sign.
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_SOURCE_DIR}/cmake/web/sdl-audio-js.json"
  "-sEXPORTED_FUNCTIONS=_main,_inkmarch_saved_state,_inkmarch_locate" "-sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString"
  ${_preload})
set_target_properties(inkmarch_web PROPERTIES OUTPUT_NAME inkmarch SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY "${INKMARCH_WEB_OUT}"
  LINK_DEPENDS "${CMAKE_SOURCE_DIR}/app/web/pre.js")
# The data folder is packed at link time: a changed level file must link again.
file(GLOB_RECURSE _data_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/data/*")
set_property(TARGET inkmarch_web APPEND PROPERTY LINK_DEPENDS ${_data_files})
add_custom_command(OUTPUT "${INKMARCH_WEB_OUT}/index.html"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/app/web/index.html" "${INKMARCH_WEB_OUT}/index.html"
  DEPENDS "${CMAKE_SOURCE_DIR}/app/web/index.html")
add_custom_target(inkmarch_web_page DEPENDS "${INKMARCH_WEB_OUT}/index.html")
add_dependencies(inkmarch_web inkmarch_web_page)
