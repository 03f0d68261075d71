# What `cmake --install` puts under the prefix, whatever prefix it is given:
#   lib/libpavisto.so.0.1.0, its SONAME link libpavisto.so.0 and the
#     development link libpavisto.so (Windows: bin/pavisto.dll,
#     lib/libpavisto.dll.a and lib/pavisto.def, from which MSVC makes an
#     import library)
#   include/pavisto.h
#   the streaming renderer: lib/libpavisto_render.a (a static library on the
#     shared one; Windows too) with include/pavisto_render.h and the
#     Ambisonic decoder's include/pavisto_ambisonics.h
#   lib/pkgconfig/pavisto.pc and pavisto-render.pc, written at install time
#     with that prefix
#   lib/cmake/Pavisto/: find_package(Pavisto) gives Pavisto::pavisto, any
#     0.x version up to this one asked for is compatible;
#     find_package(Pavisto COMPONENTS render) gives Pavisto::render as well
#   bin/pavisto, the tool, with a RUNPATH relative to its own folder, so that
#     it finds the library it was installed with wherever the prefix is moved
#   share/doc/pavisto/LICENSE and NOTICE (Windows: next to the DLL in bin/)
# Included by the top-level CMakeLists.txt after the library and the tool
# are defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PAVISTO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pavisto)

# Each file belongs to a component, one Debian package each
# (cmake/PavistoPackage.cmake): lib (the shared library), dev (what a host
# builds with), tool, lv2 and python.
install(TARGETS pavisto EXPORT PavistoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/pavisto.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT PavistoTargets NAMESPACE Pavisto:: DESTINATION ${PAVISTO_CMAKE_DIR} COMPONENT dev)

# The renderer, the component "render": its own export set, so that
# find_package(Pavisto) without it reads nothing of it. A host links it with
# the shared library and the C++ runtime it is written against.
set_target_properties(pavisto_render PROPERTIES EXPORT_NAME render)
install(TARGETS pavisto_render EXPORT PavistoRenderTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/pavisto_render.h ${PROJECT_SOURCE_DIR}/include/pavisto_ambisonics.h
  ${PROJECT_SOURCE_DIR}/include/pavisto_headphone_eq.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT PavistoRenderTargets NAMESPACE Pavisto:: DESTINATION ${PAVISTO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PavistoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PavistoConfig.cmake
  INSTALL_DESTINATION ${PAVISTO_CMAKE_DIR})
# The interface is a fixed table: a host built against 0.1 works with any
# later 0.x, as the SONAME libpavisto.so.0 says.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PavistoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PavistoConfig.cmake ${PROJECT_BINARY_DIR}/PavistoConfigVersion.cmake
  DESTINATION ${PAVISTO_CMAKE_DIR} COMPONENT dev)

if(WIN32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/pavisto.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  set(PAVISTO_DOC_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(PAVISTO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pavisto)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${PAVISTO_DOC_DIR} COMPONENT tool)

if(NOT WIN32)
  # The prefix is only known when installing (cmake --install --prefix P), so
  # the file is written then, from a template holding everything else.
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(PAVISTO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(PAVISTO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(PAVISTO_PC_PREFIX "@PAVISTO_PC_PREFIX@")
  # pavisto-render.pc: the renderer is C++ in a static library, so a C host
  # links the C++ runtime too.
  foreach(module pavisto pavisto-render)
    set(template ${PROJECT_BINARY_DIR}/${module}.pc.template)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${template} @ONLY)
    # A relative or roundabout prefix is written as the absolute, normal path
    # that the files went to.
    install(CODE "
      set(PAVISTO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      cmake_path(ABSOLUTE_PATH PAVISTO_PC_PREFIX NORMALIZE)
      if(NOT PAVISTO_PC_PREFIX STREQUAL \"/\")
        string(REGEX REPLACE \"/$\" \"\" PAVISTO_PC_PREFIX \"\${PAVISTO_PC_PREFIX}\")
      endif()
      configure_file([[${template}]] [[${PROJECT_BINARY_DIR}/${module}.pc]] @ONLY)" COMPONENT dev)
    install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endforeach()

  if(TARGET pavisto_tool)
    file(RELATIVE_PATH tool_to_library /pavisto-prefix/${CMAKE_INSTALL_BINDIR}
      /pavisto-prefix/${CMAKE_INSTALL_LIBDIR})
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
      set(tool_runpath "${CMAKE_INSTALL_LIBDIR}")
    else()
      set(tool_runpath "$ORIGIN/${tool_to_library}")
    endif()
    # RUNPATH, not the old RPATH, so that LD_LIBRARY_PATH still wins.
    foreach(program pavisto_tool pavisto_tool_all)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "${tool_runpath}")
      target_link_options(${program} PRIVATE -Wl,--enable-new-dtags)
    endforeach()
  endif()
endif()
