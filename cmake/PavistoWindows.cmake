# pavisto.dll, the 32-bit Windows module, built from the same layers as the
# Linux library. Included by the top-level CMakeLists.txt when WIN32.
#
# - Exports: cmake/pavisto.def alone decides them: CreatePavisto by name at
#   ordinal 1. Nothing is exported automatically, and no stdcall "fixup" may
#   match the name to a decorated symbol: the export is the plain C-convention
#   function _CreatePavisto.
# - Runtime: libgcc, libstdc++ and the winpthread layer under the posix
#   thread model are linked in (-static), so the module imports only
#   KERNEL32.dll and msvcrt.dll (tests/windows checks this).
# - Numbers: SSE2 for all float and double arithmetic, so results are those
#   of x86-64 and not of x87 extended precision.
# - Import library for hosts: libpavisto.dll.a beside the DLL's build folder.

if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(PAVISTO_X86_FLOAT_OPTIONS -msse2 -mfpmath=sse)
  foreach(layer IN LISTS PAVISTO_LAYERS)
    target_compile_options(pavisto_${layer} PRIVATE ${PAVISTO_X86_FLOAT_OPTIONS})
  endforeach()
  # The same for everything defined after this point (the Windows tests).
  add_compile_options(${PAVISTO_X86_FLOAT_OPTIONS})
endif()

set(PAVISTO_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/pavisto.def)
target_sources(pavisto PRIVATE ${PAVISTO_DEF_FILE})
set_target_properties(pavisto PROPERTIES
  PREFIX ""
  OUTPUT_NAME pavisto
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a"
  LINK_DEPENDS ${PAVISTO_DEF_FILE})
if(MINGW)
  target_link_options(pavisto PRIVATE
    -static-libgcc -static-libstdc++ -static
    -Wl,--exclude-all-symbols
    -Wl,--disable-stdcall-fixup
    -Wl,--no-undefined)
endif()

# The Linux test suites (tests/) do not cross-build: a Windows build makes the
# DLL and, on request, the Windows test programs, which the Linux build's
# tests/windows runs under wine.
if(CMAKE_CROSSCOMPILING AND PAVISTO_BUILD_TESTS)
  message(FATAL_ERROR "PAVISTO_BUILD_TESTS=ON in a cross build: the Linux test suites do not "
    "cross-build; PAVISTO_WINDOWS_TEST_PROGRAMS=ON builds the Windows ones")
endif()
option(PAVISTO_WINDOWS_TEST_PROGRAMS "Build the Windows test programs of tests/windows" OFF)
if(PAVISTO_WINDOWS_TEST_PROGRAMS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${PROJECT_BINARY_DIR}/tests/windows)
endif()
