# Cross-building TarnovaDIDivi.dll for 32-bit Windows with MinGW-w64: the desktop host is a
# 32-bit process, so the in-process server must be one too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARNOVA_MINGW_PREFIX i686-w64-mingw32)
# The POSIX thread model: with the win32 one, g++ 12 has no std::mutex, which GoogleTest needs
# for the Wine tests. Its runtime is linked in statically like the rest.
set(CMAKE_C_COMPILER ${TARNOVA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNOVA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNOVA_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TARNOVA_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNOVA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later; the runtime libraries go into each binary so that it needs nothing
# beyond Windows' own DLLs.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

