# Every dependency comes from the system's packages (scripts/install-deps.sh).
# A build that only compiles for another system takes their headers alone.
option(TARNWICK_OBJECTS_ONLY "Compile every object, link nothing (cross-compiling for macOS)" OFF)
if(TARNWICK_OBJECTS_ONLY)
  include(${CMAKE_CURRENT_LIST_DIR}/ObjectsOnlyDependencies.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(tl-expected REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Routing a confined command's connections (src/redirect) sets the rules of its
# network namespace through libnftables; only Linux has either.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(NFTABLES REQUIRED IMPORTED_TARGET libnftables)
endif()

# Standalone Asio is header-only and ships no CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# src/proxy/asio_compat.h sets Asio up for the compiler (C++20 coroutines under
# Clang), so it must come before any other Asio header: sources take Asio only
# through it, or through sim/gateway_asio.h, which includes it first. Clang builds
# point out here where that is not yet so, since there a wrong order does harm.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB_RECURSE _asio_users CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${CMAKE_SOURCE_DIR}/src/* ${CMAKE_SOURCE_DIR}/sim/* ${CMAKE_SOURCE_DIR}/tests/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/*.h ${CMAKE_SOURCE_DIR}/bench/* ${CMAKE_SOURCE_DIR}/fuzz/*)
  list(FILTER _asio_users INCLUDE REGEX "\\.(h|hpp|cpp|cc)$")
  list(FILTER _asio_users EXCLUDE REGEX "/(src/proxy/asio_compat|sim/gateway_asio)\\.h$")
  set(_asio_order_level WARNING)
  if(TARNWICK_WERROR)
    set(_asio_order_level SEND_ERROR)
  endif()
  foreach(_file ${_asio_users})
    file(STRINGS ${_file} _direct REGEX "^#include <asio[./]")
    if(_direct)
      message(${_asio_order_level} "${_file} includes Asio directly; include \"proxy/asio_compat.h\" instead")
    endif()
  endforeach()
endif()

# The POSIX fallbacks of the Linux-only seams (no splice, no accept4), which other
# systems run, taken here too so that they are compiled and tested on Linux.
option(TARNWICK_PORTABLE "Use the POSIX fallbacks of the Linux-only seams" OFF)
if(TARNWICK_PORTABLE)
  add_compile_definitions(TARNWICK_PORTABLE)
endif()

# Clang with LLVM's libc++, the toolchain of the macOS builds. Debian's fmt, toml++,
# cpp-httplib and GoogleTest libraries are built against GCC's libstdc++ and cannot
# be linked into such a program: fmt and toml++ are then used header-only and
# GoogleTest is built from its sources (tests/CMakeLists.txt). Debian's cpp-httplib
# ships its declarations only, so what needs its implementation is compiled but
# not linked (TARNWICK_LINK_HTTPLIB is off): the program, the simulator, and the
# tests of the control server, the session and the simulator.
option(TARNWICK_LIBCXX "Build with LLVM's libc++ (Clang only)" OFF)
set(TARNWICK_LINK_HTTPLIB ON)
set(_tarnwick_fmt fmt::fmt)
set(_tarnwick_toml tomlplusplus::tomlplusplus)
set(_tarnwick_httplib PkgConfig::HTTPLIB)
if(TARNWICK_LIBCXX)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARNWICK_LIBCXX needs Clang (e.g. -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  add_compile_options(-stdlib=libc++)
  add_link_options(-stdlib=libc++)
  set(TARNWICK_LINK_HTTPLIB OFF)
  set(_tarnwick_fmt fmt::fmt-header-only)
  add_library(toml_header_only INTERFACE)
  target_include_directories(toml_header_only SYSTEM INTERFACE
    $<TARGET_PROPERTY:tomlplusplus::tomlplusplus,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(toml_header_only INTERFACE TOML_HEADER_ONLY=1)
  set(_tarnwick_toml toml_header_only)
  add_library(httplib_declarations INTERFACE)
  target_include_directories(httplib_declarations SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIRS})
  target_compile_options(httplib_declarations INTERFACE ${HTTPLIB_CFLAGS_OTHER})
  set(_tarnwick_httplib httplib_declarations)
endif()

# fmt, toml++, OpenSSL and cpp-httplib are what a self-contained program links
# otherwise (cmake/SelfContained.cmake). libcurl and libnftables are loaded when
# first used (api/curl_library.h, redirect/nftables_library.h), so only their
# headers are needed.
option(TARNWICK_SELF_CONTAINED "Link the program so that it needs only what a fresh system has (the npm packages)" OFF)
set(_tarnwick_linked ${_tarnwick_toml} ${_tarnwick_fmt} OpenSSL::SSL OpenSSL::Crypto ${_tarnwick_httplib})
add_library(tarnwick_deps INTERFACE)
target_link_libraries(tarnwick_deps INTERFACE
  CLI11::CLI11 nlohmann_json::nlohmann_json tl::expected asio_standalone Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(tarnwick_deps SYSTEM INTERFACE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
if(TARGET PkgConfig::NFTABLES)
  target_include_directories(tarnwick_deps SYSTEM INTERFACE
    $<TARGET_PROPERTY:PkgConfig::NFTABLES,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
if(TARNWICK_SELF_CONTAINED)
  include(cmake/SelfContained.cmake)
else()
  target_link_libraries(tarnwick_deps INTERFACE ${_tarnwick_linked})
endif()
