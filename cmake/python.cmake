# The Python module zeb: the client library bound with pybind11 for Debian's own python3 (a
# python3 earlier on PATH, such as a pyenv one, has neither Debian's pybind11 nor its pytest).
# Without pybind11 the module is left out with a message, and the rest builds as before.
set(ZEB_PYTHON /usr/bin/python3 CACHE FILEPATH "the python3 the module is built for")
if(ZEB_SANITIZE)
  # An interpreter without the sanitizers' runtime cannot load a module built with them.
  message(STATUS "Python module zeb: skipped in the sanitizer build")
  return()
endif()
if(NOT EXISTS ${ZEB_PYTHON})
  message(STATUS "Python module zeb: skipped, ${ZEB_PYTHON} is missing (run tools/setup.sh)")
  return()
endif()
set(Python3_EXECUTABLE ${ZEB_PYTHON})
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python3_Development.Module_FOUND)
  message(STATUS "Python module zeb: skipped, Python's headers are missing (python3-dev: run "
                 "tools/setup.sh)")
  return()
endif()
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  message(STATUS "Python module zeb: skipped, pybind11 is missing (python3-pybind11, python3-dev: "
                 "run tools/setup.sh)")
  return()
endif()
# The module is a shared object: the library it is made of must be position-independent.
set_target_properties(zeb_client zeb_lab PROPERTIES POSITION_INDEPENDENT_CODE ON)
# No link-time optimisation: the module is small, and GCC's LTO step warns of its serial jobs.
pybind11_add_module(zeb_python MODULE NO_EXTRAS python/zeb_module.cpp python/archive_binding.cpp)
target_link_libraries(zeb_python PRIVATE zeb_client zeb_lab)
target_include_directories(zeb_python PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(zeb_python PROPERTIES OUTPUT_NAME zeb LIBRARY_OUTPUT_DIRECTORY
                                            ${CMAKE_BINARY_DIR}/python)
# The type stubs sit beside the module, where type checkers and editors look for them.
add_custom_command(
  TARGET zeb_python POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/python/zeb.pyi ${CMAKE_BINARY_DIR}/python/)
message(STATUS "Python module zeb: build/python, for ${ZEB_PYTHON}")

# Its tests, in Python, against zeb-sim --pty.
execute_process(COMMAND ${ZEB_PYTHON} -c "import pytest" RESULT_VARIABLE no_pytest
                OUTPUT_QUIET ERROR_QUIET)
if(no_pytest)
  message(STATUS "Python module tests: skipped, pytest is missing (python3-pytest)")
  return()
endif()
add_test(NAME Python.Module COMMAND ${ZEB_PYTHON} -m pytest -q -p no:cacheprovider
                                    ${CMAKE_SOURCE_DIR}/tests/python)
set_tests_properties(
  Python.Module PROPERTIES ENVIRONMENT
                           "PYTHONPATH=${CMAKE_BINARY_DIR}/python;ZEB_BIN=${CMAKE_BINARY_DIR}/bin"
                           TIMEOUT 300)
