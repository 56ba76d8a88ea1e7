# Every dependency comes from the system's packages (scripts/install-deps.sh).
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
# check that here, since there a wrong order does harm.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB_RECURSE _asio_users CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${CMAKE_SOURCE_DIR}/src/* ${CMAKE_SOURCE_DIR}/sim/* ${CMAKE_SOURCE_DIR}/tests/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/*.h ${CMAKE_SOURCE_DIR}/bench/* ${CMAKE_SOURCE_DIR}/fuzz/*)
  list(FILTER _asio_users INCLUDE REGEX "\\.(h|hpp|cpp|cc)$")
  list(FILTER _asio_users EXCLUDE REGEX "/(src/proxy/asio_compat|sim/gateway_asio)\\.h$")
  foreach(_file ${_asio_users})
    file(STRINGS ${_file} _direct REGEX "^#include <asio[./]")
    if(_direct)
      message(FATAL_ERROR "${_file} includes Asio directly; include \"proxy/asio_compat.h\" instead")
    endif()
  endforeach()
endif()

add_library(tarnwick_deps INTERFACE)
target_link_libraries(tarnwick_deps INTERFACE
  CLI11::CLI11 tomlplusplus::tomlplusplus nlohmann_json::nlohmann_json fmt::fmt
  tl::expected OpenSSL::SSL OpenSSL::Crypto CURL::libcurl PkgConfig::HTTPLIB
  asio_standalone Threads::Threads)
if(TARGET PkgConfig::NFTABLES)
  target_link_libraries(tarnwick_deps INTERFACE PkgConfig::NFTABLES)
endif()
