# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which has
# std::mutex and std::thread). PELORA_WINDOWS_DEPS names the folder that scripts/windows-deps
# filled with the libraries built for Windows; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(DEFINED ENV{PELORA_WINDOWS_DEPS} AND NOT PELORA_WINDOWS_DEPS)
  set(PELORA_WINDOWS_DEPS "$ENV{PELORA_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELORA_WINDOWS_DEPS)
if(PELORA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${PELORA_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} "${PELORA_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C and C++ runtimes and winpthreads linked in. GCC 12's
# static libstdc++ defines type_info::operator== in two objects, hence multiple definitions.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")

find_program(PELORA_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PELORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${PELORA_WINE})
endif()
