# The part of the mingw-w64 toolchain files common to both architectures; the
# including file sets CMAKE_SYSTEM_PROCESSOR and PAVISTO_MINGW_TRIPLE.
#
# The -posix variants are used on purpose: GoogleTest, which the Windows tests
# are built with, needs std::mutex, and GCC 12 has it only under the posix
# thread model. The DLL and the test programs share one compiler and one C++
# runtime that way. The winpthread layer that the posix runtime brings is
# linked statically (cmake/PavistoWindows.cmake), so pavisto.dll still
# imports only KERNEL32.dll and msvcrt.dll; the library starts no threads.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${PAVISTO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAVISTO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${PAVISTO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_AR ${PAVISTO_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${PAVISTO_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")
set(CMAKE_OBJDUMP ${PAVISTO_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump")

# Headers and libraries come from the mingw-w64 sysroot only; build tools
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PAVISTO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
