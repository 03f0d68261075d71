# Debian packages of this build, one per install component:
#   libpavisto0       lib:    the shared library (SONAME libpavisto.so.0, a
#                             symbols file, the ldconfig trigger)
#   libpavisto-dev    dev:    headers, the renderer's static library,
#                             pkg-config files, the CMake package
#   pavisto           tool:   the command-line tool, its manual page and bash
#                             completion, LICENSE and NOTICE
#   pavisto-lv2       lv2:    the LV2 bundles, under /usr/lib/lv2
#   python3-pavisto   python: the Python module, in Debian's dist-packages
# Made in the build folder with
#   cpack -G DEB                      (or: cpack --config BUILD/CPackConfig.cmake -G DEB -B OUT)
# and installed with apt-get install ./*.deb. Dependencies on other packages
# come from dpkg-shlibdeps; between these packages, from the components.
# Each package's /usr/share/doc/<package> holds its copyright (the MIT
# License and the built-in data's attribution) and changelog.
# Included by the top-level CMakeLists.txt after every install rule.
if(WIN32 OR EMSCRIPTEN OR CMAKE_CROSSCOMPILING OR NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(PAVISTO_PACKAGE_MAINTAINER "The Pavisto developers <pavisto-developers@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME pavisto)
set(CPACK_PACKAGE_VENDOR "The Pavisto developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PAVISTO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HRTF filter designer")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Installed binaries carry no debugging information (Debian keeps it apart).
set(CPACK_STRIP_FILES ON)

set(components lib dev)
if(TARGET pavisto_tool)
  list(APPEND components tool)
endif()
if(TARGET pavisto_lv2)
  list(APPEND components lv2)
endif()
if(TARGET pavisto_python)
  list(APPEND components python)
endif()
set(CPACK_COMPONENTS_ALL ${components})

set(summary_lib "HRTF filter designer - shared library")
set(summary_dev "HRTF filter designer - development files")
set(summary_tool "HRTF filter designer - command-line tool")
set(summary_lv2 "HRTF filter designer - LV2 binaural panner and Ambisonic decoders")
set(summary_python "HRTF filter designer - Python 3 module")
set(about "Pavisto designs head-related transfer function (HRTF) filters for binaural
rendering: the filter pair and interaural delay of any direction around the
listener's head, from two built-in sets of measured head responses adapted
by four shaping parameters.")
set(more_lib "This package holds the shared library libpavisto.so.0.")
set(more_dev "This package holds the header, the streaming renderer's static library,
the pkg-config files and the CMake package (find_package(Pavisto)).")
set(more_tool "This package holds the command-line tool pavisto: it designs, prints,
exports (SOFA, JSON) and plots filters, renders sound files to binaural
stereo and imports a listener's own SOFA measurements.")
set(more_lv2 "This package holds the LV2 binaural panner, with head tracking over OSC,
and the binaural Ambisonic decoders, for audio workstations.")
set(more_python "This package holds the Python 3 module pavisto: designers, the streaming
renderer and batch rendering of sound files.")

set(name_lib libpavisto${PROJECT_VERSION_MAJOR})
set(name_dev libpavisto-dev)
set(name_tool pavisto)
set(name_lv2 pavisto-lv2)
set(name_python python3-pavisto)

# The copyright and changelog of every package, written here and installed
# only when packaging (EXCLUDE_FROM_ALL: a plain cmake --install skips them).
set(package_docs ${PROJECT_BINARY_DIR}/package-docs)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE PAVISTO_LICENSE_TEXT)
file(READ ${PROJECT_SOURCE_DIR}/NOTICE PAVISTO_NOTICE_TEXT)
# Debian has no copy of this licence (common-licenses), so its full text goes
# into the copyright file.
file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/CC-BY-4.0.txt PAVISTO_CC_BY_TEXT)
# Debian's copyright format: continuation lines start with a space, empty
# ones hold a dot.
foreach(text LICENSE NOTICE CC_BY)
  string(REGEX REPLACE "\n+$" "" body "${PAVISTO_${text}_TEXT}")
  string(REGEX REPLACE "^\n+" "" body "${body}")
  string(REGEX REPLACE "[ \t]+\n" "\n" body "${body}")
  string(REGEX REPLACE "\n\n+" "\n\n" body "${body}")
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  set(PAVISTO_${text}_FIELD " ${body}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${package_docs}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${package_docs}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${package_docs}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()

set(PAVISTO_PACKAGE_NAME ${name_lib})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/symbols.in ${package_docs}/symbols @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${package_docs}/triggers COPYONLY)
file(WRITE ${package_docs}/shlibs "libpavisto ${PROJECT_VERSION_MAJOR} ${name_lib} (>= ${PROJECT_VERSION})\n")

foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name_${component}})
  # The synopsis, then the paragraphs (cpack indents them as control files want).
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary_${component}}\n${about}\n\n${more_${component}}")
  install(FILES ${package_docs}/copyright ${package_docs}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name_${component}}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(NOT component STREQUAL "lib")
    set(CPACK_COMPONENT_${upper}_DEPENDS lib)
  endif()
endforeach()
# The lv2 bundles carry the library linked in; the tracker's test tool is
# a Python script.
set(CPACK_COMPONENT_LV2_DEPENDS "")
set(CPACK_DEBIAN_LV2_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The library's dependency information for dpkg-shlibdeps of programs built
# on it: shlibs, symbols (CreatePavisto alone is exported), and the trigger
# that runs ldconfig.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${package_docs}/shlibs ${package_docs}/symbols ${package_docs}/triggers)
# The module is built for this interpreter's version and passes arrays as
# numpy's; reading and writing sound files and clusters are optional.
if(TARGET pavisto_python)
  set(python_next ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR python_minor_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_minor_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-soundfile")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
endif()
# dpkg-shlibdeps runs in each component's staging folder: the shared
# library is found in the lib component's one beside it (the dependency on
# libpavisto0 comes from the components).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../lib${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

# Every ELF file staged, modules copied with their bundles too, stripped.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/strip_staged.cmake)
set(CPACK_PAVISTO_STRIP ${CMAKE_STRIP})

include(CPack)
