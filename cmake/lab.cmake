# The lab's workstation: the archive of runs on SQLite (a file) or PostgreSQL (a shared server),
# from Debian's libsqlite3-dev and libpq-dev, and the zeb-lab server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ IMPORTED_TARGET libpq)
if(NOT SQLITE3_FOUND OR NOT LIBPQ_FOUND)
  message(FATAL_ERROR "libsqlite3-dev or libpq-dev is missing (the lab's archive): run tools/setup.sh --host")
endif()

file(GLOB LAB_SOURCES CONFIGURE_DEPENDS lab/*.cpp)
add_library(zeb_lab STATIC ${LAB_SOURCES})
target_include_directories(zeb_lab PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeb_lab PUBLIC zeb_client PkgConfig::SQLITE3 PkgConfig::LIBPQ)
foreach(target zeb_tests)
  target_link_libraries(${target} PRIVATE zeb_lab)
endforeach()

# The workstation's pages (web/src/lab/), built into zeb-lab beside the live view's page, which the
# run page shows as it is.
set(ZEB_LAB_WEB ${CMAKE_SOURCE_DIR}/web/src/lab)
set(ZEB_LAB_FILES
    "/index.html text/html ${ZEB_LAB_WEB}/index.html"
    "/programs.html text/html ${ZEB_LAB_WEB}/programs.html"
    "/history.html text/html ${ZEB_LAB_WEB}/history.html"
    "/evaluate.html text/html ${ZEB_LAB_WEB}/evaluate.html"
    "/compare.html text/html ${ZEB_LAB_WEB}/compare.html"
    "/report.html text/html ${ZEB_LAB_WEB}/report.html"
    "/calibrate.html text/html ${ZEB_LAB_WEB}/calibrate.html"
    "/live.html text/html ${CMAKE_SOURCE_DIR}/web/src/index.html"
    "/lab.js text/javascript ${ZEB_LAB_WEB}/lab.js"
    "/lab.css text/css ${ZEB_LAB_WEB}/lab.css")
set(lab_manifest ${CMAKE_BINARY_DIR}/lab_assets.txt)
string(REPLACE ";" "\n" lab_manifest_text "${ZEB_LAB_FILES}")
file(CONFIGURE OUTPUT ${lab_manifest} CONTENT "${lab_manifest_text}\n")
set(lab_asset_files "")
foreach(entry ${ZEB_LAB_FILES})
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 2 path)
  list(APPEND lab_asset_files ${path})
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/lab_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/lab_assets.cpp -DMANIFEST=${lab_manifest}
          -DNAMESPACE=station -DTABLE=kLabAssets -DHEADER=station/pages.h
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${lab_asset_files} ${lab_manifest} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the workstation's pages")

file(GLOB STATION_SOURCES CONFIGURE_DEPENDS station/*.cpp)
add_library(zeb_station STATIC ${STATION_SOURCES} ${CMAKE_BINARY_DIR}/lab_assets.cpp)
target_include_directories(zeb_station PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeb_station PUBLIC zeb_lab zeb_live)
foreach(target zeb-lab zeb_tests)
  target_link_libraries(${target} PRIVATE zeb_station)
endforeach()

# The browser test of the workstation's pages, as the live view's: skipped (77) without Chromium or
# playwright-core unless ZEB_REQUIRE_BROWSER=1.
if(ZEB_NODE)
  add_test(NAME Lab.BrowserDoesWhatAUserDoes
           COMMAND ${ZEB_NODE} ${CMAKE_SOURCE_DIR}/web/test/lab_browser.mjs $<TARGET_FILE:zeb-lab>
                   examples/indium.zeb ${CMAKE_BINARY_DIR}/artefacts
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(Lab.BrowserDoesWhatAUserDoes PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
