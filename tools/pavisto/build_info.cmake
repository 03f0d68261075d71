# Writes build_info.h, the commit and build type that pavisto --version
# names: run on every build, the file is rewritten only when they change, so
# that only what includes it is compiled again.
# cmake -DSOURCE=<source tree> -DTYPE=<build type> -DOUTPUT=<file> -P build_info.cmake
set(commit unknown)
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE} describe --always --dirty --abbrev=12
    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND NOT described STREQUAL "")
    set(commit ${described})
  endif()
endif()
if(TYPE STREQUAL "")
  set(TYPE "unnamed")
endif()
set(text "// Written by build_info.cmake at build time.
#ifndef PAVISTO_TOOL_BUILD_INFO_H
#define PAVISTO_TOOL_BUILD_INFO_H
namespace pavisto_tool {
inline constexpr char kBuildCommit[] = \"${commit}\";
inline constexpr char kBuildType[] = \"${TYPE}\";
}  // namespace pavisto_tool
#endif
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
