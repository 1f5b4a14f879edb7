# llama.cpp, the notes writer's engine, built once as a static library from the
# pinned source that scripts/setup places in third_party/llama.cpp. Only the
# CPU backend and the `llama` library are built: no tests, tools, examples,
# server or common helpers. Include this before the project's sanitizer and
# warning options so none of them reach the third-party code.

function(tamo_add_llama)
  set(source ${PROJECT_SOURCE_DIR}/third_party/llama.cpp)
  if(NOT EXISTS ${source}/CMakeLists.txt)
    message(FATAL_ERROR "llama.cpp is missing in ${source}: run scripts/setup")
  endif()
  # Plain variables in this function's scope win over llama.cpp's option()
  # defaults and stay out of the rest of the project.
  set(BUILD_SHARED_LIBS OFF)
  set(LLAMA_BUILD_TESTS OFF)
  set(LLAMA_BUILD_EXAMPLES OFF)
  set(LLAMA_BUILD_TOOLS OFF)
  set(LLAMA_BUILD_SERVER OFF)
  set(LLAMA_BUILD_COMMON OFF)
  set(LLAMA_BUILD_APP OFF)
  set(LLAMA_CURL OFF)
  set(LLAMA_ALL_WARNINGS OFF)
  set(GGML_NATIVE OFF)
  set(GGML_ALL_WARNINGS OFF)
  # The test tree is a debug build at -O1; the engine is third-party code we
  # do not debug, so it is optimised and without debug information there.
  # add_compile_options() sets a property of the calling directory, which a
  # function does not scope: restore it so the options reach llama.cpp only.
  set(CMAKE_C_FLAGS_DEBUG "")
  set(CMAKE_CXX_FLAGS_DEBUG "")
  get_directory_property(saved_options COMPILE_OPTIONS)
  add_compile_options($<$<CONFIG:Debug>:-O2> $<$<CONFIG:Debug>:-g0>)
  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/third_party/llama.cpp EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${saved_options}")
  # Its 150 model files share the same heavy headers: compiled a batch to a
  # unit, the library costs half the CPU time of a cold build.
  if(TAMO_LLAMA_UNITY_BATCH GREATER 0)
    set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAMO_LLAMA_UNITY_BATCH})
    # Defines a helper another model file defines too.
    set_source_files_properties(${source}/src/models/gemma4.cpp TARGET_DIRECTORY llama
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

tamo_add_llama()
