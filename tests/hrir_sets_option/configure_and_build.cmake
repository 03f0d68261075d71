# Configures the library alone in BUILD with -DPAVISTO_HRIR_SETS=BLOCK and
# builds the shared library (with TOOLCHAIN, the Windows DLL). With EXPECT_REFUSAL set, BLOCK is first written
# one byte short of a block, and the configure step must fail and say why.
if(EXPECT_REFUSAL)
  string(REPEAT "x" 906575 short)
  file(WRITE ${BLOCK} "${short}")
endif()
set(arguments -S ${SOURCE} -B ${BUILD} -DPAVISTO_HRIR_SETS=${BLOCK}
  -DPAVISTO_BUILD_TESTS=OFF -DPAVISTO_BUILD_BENCHMARKS=OFF -DPAVISTO_BUILD_TOOLS=OFF
  -DPAVISTO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(TOOLCHAIN)
  list(APPEND arguments -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(EXPECT_REFUSAL)
  if(status EQUAL 0)
    message(FATAL_ERROR "a block of the wrong size was accepted")
  endif()
  # CMake wraps the message wherever the path leaves it: match its parts
  # across any line break.
  if(NOT errors MATCHES "906575[ \n]+bytes;" OR NOT errors MATCHES "exactly[ \n]+906576")
    message(FATAL_ERROR "refused without saying why:\n${errors}")
  endif()
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${output}\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target pavisto -j 2
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "build failed:\n${output}\n${errors}")
endif()
