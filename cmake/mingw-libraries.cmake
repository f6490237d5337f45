# The third-party libraries for the Windows build, made from what Debian
# ships for Linux (scripts/install-deps.sh), with the targets find_package
# gives the native build:
#   fmt::fmt                        {fmt} in header-only mode
#   nlohmann_json::nlohmann_json    header-only anyway
#   RapidJSON                       header-only anyway
#   GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main
#                                   built here from Debian's googletest sources
# /usr/include itself never goes on the include path: its C library and
# system headers are Linux's. Only the two library folders are linked into
# a folder of the build.

set(_inc ${CMAKE_BINARY_DIR}/mingw-include)
file(MAKE_DIRECTORY ${_inc})
foreach(_dir fmt nlohmann rapidjson)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_inc}/${_dir} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_inc})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_inc})

add_library(RapidJSON INTERFACE IMPORTED)
target_include_directories(RapidJSON SYSTEM INTERFACE ${_inc})

if(VORNATCH_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: run scripts/install-deps.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Its code is not ours to keep free of warnings: it builds without the
  # project's warning options (and so without -Werror), and, as all test
  # code, without optimisation (vornatch_test_code).
  get_directory_property(_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "-O0")
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_options}")
  foreach(_t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_t})  # googletest 1.11 and later name them so
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
endif()
