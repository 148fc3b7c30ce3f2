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
