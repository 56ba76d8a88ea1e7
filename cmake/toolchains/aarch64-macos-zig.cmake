# Compiles tarnwick for macOS on Apple silicon on a Linux machine, with zig's Clang
# and the macOS headers and libc++ it bundles (tools/zig). Objects only: there are
# no macOS builds of OpenSSL or libcurl here to link with, so configure with
# -DTARNWICK_OBJECTS_ONLY=ON and build the target tarnwick_objects (CONTRIBUTING.md).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_SYSTEM_VERSION 22.0)  # macOS 13, as the compiler's -target says

get_filename_component(_tarnwick_zig_dir "${CMAKE_CURRENT_LIST_DIR}/../../tools/zig" ABSOLUTE)
set(CMAKE_CXX_COMPILER "${_tarnwick_zig_dir}/zig-c++")
set(CMAKE_AR "${_tarnwick_zig_dir}/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_tarnwick_zig_dir}/zig-ranlib" CACHE FILEPATH "")
# ccache knows a compiler by its file's time by default, which every clone sets anew for
# the wrapper: name it instead by what decides what it does, the wrapper itself and the
# lockfile that pins zig (CMakeLists.txt passes this on to ccache).
file(SHA256 "${_tarnwick_zig_dir}/zig-c++" _tarnwick_zig_wrapper)
file(SHA256 "${_tarnwick_zig_dir}/package-lock.json" _tarnwick_zig_lock)
set(TARNWICK_CCACHE_COMPILERCHECK "string:${_tarnwick_zig_wrapper}-${_tarnwick_zig_lock}")
# The target is in the compiler's own -target: no SDK, no -arch, no -isysroot.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
# Nothing is linked, so neither are CMake's checks of the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# This machine's libraries are for Linux: find only programs here.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
