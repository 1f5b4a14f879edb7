# Helpers that keep each folder's CMakeLists.txt to a line or two.

# tamo_library(<target> [RECURSE] [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
# The library is every .cpp of its folder (and of its sub-folders with RECURSE).
function(tamo_library target)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    # File-local helpers therefore need names unique in the target.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${TAMO_UNITY_BUILD}
      UNITY_BUILD_BATCH_SIZE ${TAMO_LIBRARY_UNITY_BATCH})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Header-only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# tamo_tests(LIBS <targets under test>... [ENVIRONMENT <NAME=value>...]
#            [ALONE <suite>...])
# Every *Tests.cpp of the folder goes into one test program for the folder:
# one link per folder instead of one per file keeps a cold sanitizer build
# short. CTest runs the program a few consecutive suites to a process
# (TamoTestSuites.cmake), processes in parallel; the suites named in ALONE
# get a process each (long ones, so the rest runs beside them). The entry
# names list their suites: `ctest -R <Suite>` runs the one holding it, and
# `<program> --gtest_filter=<Suite>.*` runs the suite on its own.
# ENVIRONMENT is set for the tests' processes before they start (for settings
# a library reads when it is loaded, before a test could set them).
set(TAMO_TEST_CASES_PER_ENTRY 40 CACHE STRING
  "Most test cases CTest runs in one process of a test program (1: a process per suite)")
function(tamo_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;ENVIRONMENT;ALONE" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  if(NOT sources)
    return()
  endif()
  set(name test_${prefix})
  add_executable(${name} ${sources})
  # The folder's test files are compiled together, a few to a unit: each file
  # alone spends most of its time re-reading and re-instantiating the same
  # headers. File-local helpers therefore need names unique in the folder.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${TAMO_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${TAMO_TEST_UNITY_BATCH})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tamo_test_main)
  target_compile_definitions(${name} PRIVATE TAMO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  tamo_test_compile_options(${name})
  # GoogleTest and GoogleMock headers are the heaviest part of every test file.
  # The application's folders link Qt, which needs position-independent code.
  if(rel MATCHES "^tamo(/|$)")
    tamo_qt_code_model(${name})
    target_precompile_headers(${name} REUSE_FROM tamo_test_pch_qt)
  else()
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_precompile_headers(${name} REUSE_FROM tamo_test_main)
  endif()

  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D PROGRAM=$<TARGET_FILE:${name}>
      -D NAME_PREFIX=${rel}:
      -D OUTPUT=${suites_file}
      -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D TIMEOUT=900
      "-D ENVIRONMENT=${ARG_ENVIRONMENT}"
      "-D ALONE=${ARG_ALONE}"
      -D CASES_PER_ENTRY=${TAMO_TEST_CASES_PER_ENTRY}
      -D NAME_LENGTH=160
      -P ${PROJECT_SOURCE_DIR}/cmake/TamoTestSuites.cmake
    VERBATIM)
  # The entries are written when the program is linked: a change of how they
  # are made links again.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/TamoTestSuites.cmake)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
endfunction()

# Qt's imported targets add -fPIC after CMake's -fPIE; a precompiled header is
# only valid with the same flags, so every program of the application's test
# folders gets both, whether it links Qt or not.
function(tamo_qt_code_model target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()

# The test programs' own code is compiled without optimisation in the debug
# test tree and, under AddressSanitizer/UndefinedBehaviorSanitizer, without
# their instrumentation: it is almost half of a cold build (instrumented test
# bodies compile four to six times slower) and almost none of the tests' run
# time. The libraries under test and the test support libraries keep -O1 and
# every check; the allocator is still the sanitizer's, so leaks and misuse of
# library memory are still found. ThreadSanitizer must see every
# synchronisation, so its build instruments the tests too.
function(tamo_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(TAMO_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# tamo_benchmark(<name> LIBS <targets>...): one Google Benchmark program from
# every .cpp of the folder. Names start with bench_ so scripts/bench finds them.
function(tamo_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(bench_${name} ${sources})
  # The project root too, for the helpers every program shares ("bench/support/...").
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
