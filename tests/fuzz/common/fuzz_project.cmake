# What the fuzz projects share: the library compiled again with clang under
# AddressSanitizer and UBSan (the interface, renderer and LV2 panner
# fuzzers), and a fuzz target over the renderer's sources with its fixed
# ctest run (the renderer's and the panner's). Included by each project's
# CMakeLists.txt after project().
get_filename_component(PAVISTO_FUZZ_TOP ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
set(PAVISTO_FUZZ_COMMON ${CMAKE_CURRENT_LIST_DIR})
enable_testing()

# The library with its own sanitizer switch on and nothing else, and with
# libFuzzer's coverage counters so that its branches guide the fuzzer.
# `what` names the fuzzer in the message for a compiler that is not clang.
function(pavisto_fuzz_library what)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The ${what} fuzzer needs clang (libFuzzer): pass -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(PAVISTO_FUZZ_SECONDS 30 CACHE STRING "Length of the fuzz run that ctest makes, in seconds")
  add_compile_options(-fsanitize=fuzzer-no-link)
  set(PAVISTO_SANITIZE ON CACHE BOOL "" FORCE)
  set(PAVISTO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(PAVISTO_BUILD_BENCHMARKS OFF CACHE BOOL "" FORCE)
  set(PAVISTO_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PAVISTO_FUZZ_TOP} pavisto EXCLUDE_FROM_ALL)
endfunction()

# The fuzz target `target` from `target`.cpp and the sources after the
# options, with the counting operator new and the shared checks, the
# renderer's kernels as its own build compiles them (one file per
# instruction set, chosen at run time), the sanitizers, and the ctest run
# from the committed seed corpus: MAX_LEN bytes at most an input, TIMEOUT
# seconds an input, RSS megabytes. New finds go to the work corpus; the
# committed seeds are only read.
function(pavisto_fuzz_target target)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "MAX_LEN;TIMEOUT;RSS" "SOURCES")
  add_executable(${target} ${target}.cpp ${PAVISTO_FUZZ_TOP}/tests/support/counting_new.cpp ${fuzz_SOURCES}
    $<TARGET_OBJECTS:pavisto_designer>)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
  target_include_directories(${target} PRIVATE ${PAVISTO_FUZZ_COMMON} ${PAVISTO_FUZZ_TOP}/tests/support)
  target_compile_definitions(${target} PRIVATE PAVISTO_RENDER_X86_KERNELS)
  set_source_files_properties(${PAVISTO_FUZZ_TOP}/render/render_kernels_avx2.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mfma")
  set_source_files_properties(${PAVISTO_FUZZ_TOP}/render/render_kernels_avx512.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx512f")
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer -Wall -Wextra)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)

  set(work ${CMAKE_CURRENT_BINARY_DIR}/work)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${target}
    COMMAND ${target} -max_total_time=${PAVISTO_FUZZ_SECONDS} -max_len=${fuzz_MAX_LEN} -len_control=0
      -timeout=${fuzz_TIMEOUT} -rss_limit_mb=${fuzz_RSS}
      -print_final_stats=1 ${work} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
endfunction()
