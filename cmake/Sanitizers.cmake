# Sanitized and fuzzing builds. Both instrument every target of the tree, so they go to their own build folders
# (build-asan, build-fuzz).
option(QUORVANE_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVANE_FUZZ "Build the targets of tests/fuzz as libFuzzer programs (clang only; sanitizers included)" OFF)

if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback everywhere; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  set(QUORVANE_SANITIZE ON)
endif()

if(QUORVANE_SANITIZE)
  # Undefined behaviour stops the program like a memory error, so that no test passes over it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  # Every program built afterwards carries the run-time options and the leak suppressions, also when a test
  # runs it outside ctest.
  add_library(quorvane_sanitizer_defaults OBJECT ${CMAKE_SOURCE_DIR}/tests/sanitizers/SanitizerDefaults.cpp)
  target_compile_definitions(quorvane_sanitizer_defaults PRIVATE
    QUORVANE_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  link_libraries(quorvane_sanitizer_defaults)
endif()
