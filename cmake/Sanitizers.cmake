# Sanitized and fuzzing builds. They instrument every target of the tree, so they go to their own build folders
# (build-asan, build-tsan, build-fuzz).
set(QUORVANE_SANITIZE OFF CACHE STRING
  "Sanitizers for every target: OFF; ON or address (AddressSanitizer and UndefinedBehaviorSanitizer); thread (ThreadSanitizer)")
set_property(CACHE QUORVANE_SANITIZE PROPERTY STRINGS OFF ON address thread)
option(QUORVANE_FUZZ "Build the targets of tests/fuzz as libFuzzer programs (clang only; sanitizers included)" OFF)

string(TOLOWER "${QUORVANE_SANITIZE}" _qv_sanitize)
if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(_qv_sanitize STREQUAL "thread")
    message(FATAL_ERROR "QUORVANE_FUZZ builds with AddressSanitizer and cannot be combined with QUORVANE_SANITIZE=thread")
  endif()
  # Coverage feedback everywhere; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  set(_qv_sanitize address)
endif()

# What the tree is built with, for what only a sanitized build has: address, thread, or empty.
set(QUORVANE_SANITIZER "")
if(_qv_sanitize STREQUAL "thread")
  set(QUORVANE_SANITIZER thread)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
elseif(_qv_sanitize MATCHES "^(address|on|yes|true|1)$")
  set(QUORVANE_SANITIZER address)
  # UndefinedBehaviorSanitizer's checks stay recoverable: only a recoverable check consults the suppressions (for
  # reports inside the libraries' own headers, tests/sanitizers/ubsan.supp). halt_on_error (SanitizerDefaults.cpp)
  # still stops the program at every report not suppressed, so that no test passes over undefined behaviour.
  add_compile_options(-fsanitize=address,undefined -fsanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(_qv_sanitize MATCHES "^(off|no|false|0|)$")
  return()
else()
  message(FATAL_ERROR "QUORVANE_SANITIZE is OFF, ON, address or thread, not '${QUORVANE_SANITIZE}'")
endif()

# Every program built afterwards carries the run-time options and the suppressions, also when a test runs it outside
# ctest.
add_library(quorvane_sanitizer_defaults OBJECT ${CMAKE_SOURCE_DIR}/tests/sanitizers/SanitizerDefaults.cpp)
target_compile_definitions(quorvane_sanitizer_defaults PRIVATE
  QUORVANE_ASAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/sanitizers/asan.supp"
  QUORVANE_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp"
  QUORVANE_UBSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/sanitizers/ubsan.supp"
  QUORVANE_TSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp")
link_libraries(quorvane_sanitizer_defaults)

