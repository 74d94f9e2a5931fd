# Cross build for 64-bit Windows with Debian's mingw-w64. The posix thread
# model brings std::thread and std::mutex; the default one has neither.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

# Libraries and packages come from the cross root (and any prefix the
# caller adds, such as a cross-built GoogleTest); programs from the host.
if(NOT CMAKE_FIND_ROOT_PATH)
  set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine (tools/wine_run.sh sets its prefix); without it they
# build but cannot run here.
find_program(VARNEL_WINE NAMES wine)
if(VARNEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine_run.sh)
endif()

# One file that runs anywhere: without -static the program needs the
# compiler's DLLs beside it and ends at once, silently, where they are
# missing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
