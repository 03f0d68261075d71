# Run by cpack once the components are staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): strips every ELF file there of its debugging
# information and compiler notes, the LV2 modules too (they are installed
# with their bundle folders, so cpack's own stripping passes them by), and
# static libraries of their debugging information.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")
    set(options --strip-unneeded --remove-section=.comment --remove-section=.note)
  elseif(magic STREQUAL "213c617263683e0a")  # "!<arch>\n"
    set(options --strip-debug --enable-deterministic-archives --remove-section=.comment)
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_PAVISTO_STRIP}" ${options} "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${file}")
  endif()
endforeach()
