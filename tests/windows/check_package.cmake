cmake_minimum_required(VERSION 3.25)
# Fails unless the Windows package folder PACKAGE holds what a host needs and
# nothing that it should not: the DLL (the very file DLL that was tested), its
# import library and the .def file to make MSVC's from, the headers, the
# renderer's static library, the CMake package, and LICENSE and NOTICE next
# to the DLL; no test programs.
set(expected
  bin/pavisto.dll
  bin/LICENSE
  bin/NOTICE
  lib/libpavisto.dll.a
  lib/pavisto.def
  include/pavisto.h
  include/pavisto_render.h
  include/pavisto_ambisonics.h
  lib/libpavisto_render.a
  lib/cmake/Pavisto/PavistoRenderTargets.cmake
  lib/cmake/Pavisto/PavistoConfig.cmake
  lib/cmake/Pavisto/PavistoConfigVersion.cmake
  lib/cmake/Pavisto/PavistoTargets.cmake)
set(failures "")
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PACKAGE}/${file})
    list(APPEND failures "missing ${file}")
  endif()
endforeach()
file(GLOB_RECURSE programs RELATIVE ${PACKAGE} ${PACKAGE}/*.exe)
if(programs)
  list(APPEND failures "holds programs: ${programs}")
endif()
if(EXISTS ${PACKAGE}/bin/pavisto.dll)
  file(SHA256 ${PACKAGE}/bin/pavisto.dll packaged)
  file(SHA256 ${DLL} built)
  if(NOT packaged STREQUAL built)
    list(APPEND failures "bin/pavisto.dll is not the DLL built in ${DLL}")
  endif()
endif()
file(GLOB_RECURSE files RELATIVE ${PACKAGE} ${PACKAGE}/*)
list(SORT files)
message(STATUS "${PACKAGE}: ${files}")
if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "${PACKAGE}:\n  ${report}")
endif()
