# Warnings for the project's own C++ code. -Wconversion keeps every lossy
# numeric conversion explicit: designed values are pinned to the bit, so a
# narrowing must be named where it happens (dsp/numeric.h), never implicit.
function(pavisto_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wcast-align
      -Wnon-virtual-dtor -Wold-style-cast>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion>)
  if(PAVISTO_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
  endif()
endfunction()
