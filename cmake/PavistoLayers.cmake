# The library's layers, one static library each:
#
#   dsp -> storage -> data -> design -> designer
#
# A layer's include path holds its own folder and the layers below it, and
# nothing else: a header of a higher layer is not found, so an include that
# points upwards fails to compile. Includes are written "layer/header.h"; to
# keep that spelling without putting the repository root (and so every
# layer) on the path, each layer is reached through a folder of its own in
# the build tree that holds one link to the layer's sources.
#
# Every layer is compiled position-independent with hidden visibility for the
# shared library, and to the same floating-point rules: no fused multiply-add
# contraction whatever -march a packager adds, and never -ffast-math, so that
# every build designs the same taps.

# The public host header, on every layer's path.
add_library(pavisto_interface INTERFACE)
target_include_directories(pavisto_interface INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# pavisto_add_layer(<layer> SOURCES <file>... [BELOW <layer>...])
# Makes pavisto_<layer> from the folder <layer>/, linked to the layers it
# builds on.
function(pavisto_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW")
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  set(target pavisto_${layer})
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC pavisto_interface)
  foreach(below IN LISTS arg_BELOW)
    target_link_libraries(${target} PUBLIC pavisto_${below})
  endforeach()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE PAVISTO_BUILDING_LIBRARY)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  pavisto_warnings(${target})
  add_library(pavisto::${layer} ALIAS ${target})
endfunction()

# The host side stands on the public headers, in layers of its own:
#
#   include/ -> host -> render, io, sofa -> tools, python, plugins, web
#
# pavisto_add_host_layer(<layer> [SOURCES <file>...] [USES <target>...]
#                        [PRIVATE_USES <target>...])
# Makes pavisto_<layer> from the folder <layer>/ as pavisto_add_layer does:
# its headers are included as "<layer>/header.h" through a link of its own in
# the build tree, and what it USES gives the rest of its include path. A layer
# without sources is header-only. Compiled position-independent, since the
# Python module links them.
function(pavisto_add_host_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES;PRIVATE_USES")
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  set(target pavisto_${layer})
  if(NOT arg_SOURCES)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE pavisto_interface ${arg_USES})
  else()
    add_library(${target} STATIC ${arg_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC pavisto_interface ${arg_USES} PRIVATE ${arg_PRIVATE_USES})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    pavisto_warnings(${target})
  endif()
  add_library(pavisto::${layer} ALIAS ${target})
endfunction()
