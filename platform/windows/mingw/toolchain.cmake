# Windows x86-64 through Debian's MinGW-w64; the compiler is the one the
# calling tree found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER ${RWFLASH_MINGW_CXX})
# The resource compiler of the same tool chain: x86_64-w64-mingw32-windres.
# The compiler checks' projects read this file again: they are handed the
# compiler's name too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RWFLASH_MINGW_CXX)
string(REGEX REPLACE "g\\+\\+(-posix|-win32)?$" "windres" CMAKE_RC_COMPILER "${RWFLASH_MINGW_CXX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
