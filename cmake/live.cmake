# The live view of a run (host only): a web server on Debian's cpp-httplib and a page drawn with
# uPlot from npm, both built into zeb-sim and zebctl.

# Debian ships cpp-httplib compiled (libcpp-httplib.so): its header only declares, and the
# library's class layouts depend on the feature macros it was built with, which pkg-config gives.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
if(NOT HTTPLIB_FOUND)
  message(FATAL_ERROR "cpp-httplib (libcpp-httplib-dev) is missing: run tools/setup.sh --host")
endif()

set(ZEB_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(ZEB_UPLOT_DIR ${ZEB_WEB_DIR}/node_modules/uplot/dist)
if(NOT EXISTS ${ZEB_UPLOT_DIR}/uPlot.iife.min.js)
  message(FATAL_ERROR "web/node_modules is missing (uPlot for the live view): run tools/setup.sh --host")
endif()

# URL path, Content-Type (text types are served as UTF-8), file.
set(ZEB_LIVE_FILES
    "/ text/html ${ZEB_WEB_DIR}/src/index.html"
    "/live.js text/javascript ${ZEB_WEB_DIR}/src/live.js"
    "/live.css text/css ${ZEB_WEB_DIR}/src/live.css"
    "/uPlot.iife.min.js text/javascript ${ZEB_UPLOT_DIR}/uPlot.iife.min.js"
    "/uPlot.min.css text/css ${ZEB_UPLOT_DIR}/uPlot.min.css")
set(manifest ${CMAKE_BINARY_DIR}/live_assets.txt)
string(REPLACE ";" "\n" manifest_text "${ZEB_LIVE_FILES}")
file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}\n")
set(asset_files "")
foreach(entry ${ZEB_LIVE_FILES})
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 2 path)
  list(APPEND asset_files ${path})
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/live_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/live_assets.cpp -DMANIFEST=${manifest}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${asset_files} ${manifest} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the live view's page and uPlot")

file(GLOB LIVE_SOURCES CONFIGURE_DEPENDS live/*.cpp)
add_library(zeb_live STATIC ${LIVE_SOURCES} ${CMAKE_BINARY_DIR}/live_assets.cpp)
target_include_directories(zeb_live PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeb_live PUBLIC zeb_client PkgConfig::HTTPLIB)

find_package(Threads REQUIRED)
target_link_libraries(zeb_live PUBLIC Threads::Threads)
foreach(target zeb-sim zebctl zeb_tests)
  target_link_libraries(${target} PRIVATE zeb_live)
endforeach()

# The browser test: zeb-sim's live view of the indium example in Chromium, driven by
# playwright-core; it skips (77) without Chromium or playwright-core unless ZEB_REQUIRE_BROWSER=1.
find_program(ZEB_NODE node)
if(ZEB_NODE)
  # The program named as a user in the source tree names it: the page (and its screenshot,
  # docs/live.png) shows the name given, not a path of the machine that ran it.
  add_test(NAME LiveView.BrowserFollowsARun
           COMMAND ${ZEB_NODE} ${ZEB_WEB_DIR}/test/live_browser.mjs $<TARGET_FILE:zeb-sim>
                   examples/indium.zeb ${CMAKE_BINARY_DIR}/artefacts
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
else()
  add_test(NAME LiveView.BrowserFollowsARun
           COMMAND sh -c "echo 'node is missing'; [ \"$ZEB_REQUIRE_BROWSER\" != 1 ] || exit 1; exit 77")
endif()
set_tests_properties(LiveView.BrowserFollowsARun PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
