# The dependencies of a build that only compiles, for a system whose libraries are
# not to be had here (macOS arm64 with cmake/toolchains/aarch64-macos-zig.cmake).
# This machine's packages give their headers: never /usr/include itself, whose libc
# headers would shadow the target's, but a folder of links to the libraries' own.
# fmt and toml++ are used header-only. Nothing is linked: build tarnwick_objects.
set(TARNWICK_HEADER_SOURCE /usr/include CACHE PATH "Where this machine's packages put their headers")
set(TARNWICK_HEADER_MULTIARCH ${TARNWICK_HEADER_SOURCE}/x86_64-linux-gnu CACHE PATH
  "Where they put the headers they generate for this machine (OpenSSL's configuration.h, curl)")
set(_links ${CMAKE_BINARY_DIR}/third_party_include)

# tarnwick_link_headers(NAME...): links each NAME of the header folder into _links.
function(tarnwick_link_headers)
  foreach(_name ${ARGN})
    if(NOT EXISTS ${TARNWICK_HEADER_SOURCE}/${_name})
      message(FATAL_ERROR "${TARNWICK_HEADER_SOURCE}/${_name} is missing (scripts/install-deps.sh installs it)")
    endif()
    file(CREATE_LINK ${TARNWICK_HEADER_SOURCE}/${_name} ${_links}/${_name} SYMBOLIC)
  endforeach()
endfunction()

file(REMOVE_RECURSE ${_links})
file(MAKE_DIRECTORY ${_links}/openssl)
tarnwick_link_headers(asio asio.hpp fmt toml++ nlohmann CLI tl httplib.h zlib.h zconf.h brotli gtest gmock)
# OpenSSL's headers with the two it generates per machine (configuration.h,
# opensslconf.h): both describe an LP64 system, as Apple silicon is.
file(GLOB _openssl_headers ${TARNWICK_HEADER_SOURCE}/openssl/*.h ${TARNWICK_HEADER_MULTIARCH}/openssl/*.h)
foreach(_header ${_openssl_headers})
  get_filename_component(_name ${_header} NAME)
  file(CREATE_LINK ${_header} ${_links}/openssl/${_name} SYMBOLIC)
endforeach()
file(CREATE_LINK ${TARNWICK_HEADER_MULTIARCH}/curl ${_links}/curl SYMBOLIC)

add_library(tarnwick_deps INTERFACE)
target_include_directories(tarnwick_deps SYSTEM INTERFACE ${_links})
target_compile_definitions(tarnwick_deps INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED FMT_HEADER_ONLY TOML_HEADER_ONLY=1
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
foreach(_gtest GTest::gtest GTest::gmock GTest::gtest_main)
  add_library(${_gtest} INTERFACE IMPORTED)
  target_link_libraries(${_gtest} INTERFACE tarnwick_deps)
endforeach()
set(TARNWICK_LINK_HTTPLIB OFF)

# tarnwick_objects: every object of every target under DIR (with its subfolders)
# that a plain build would make.
function(tarnwick_objects_of dir out)
  set(_objects)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target ${_targets})
    get_target_property(_type ${_target} TYPE)
    get_target_property(_excluded ${_target} EXCLUDE_FROM_ALL)
    if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" AND NOT _excluded)
      list(APPEND _objects $<TARGET_OBJECTS:${_target}>)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir ${_subdirs})
    tarnwick_objects_of(${_subdir} _more)
    list(APPEND _objects ${_more})
  endforeach()
  set(${out} ${_objects} PARENT_SCOPE)
endfunction()
# Called at the end of the top-level list, once every target exists.
function(tarnwick_add_objects_target)
  tarnwick_objects_of(${CMAKE_SOURCE_DIR} _objects)
  add_custom_target(tarnwick_objects DEPENDS ${_objects})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarnwick_add_objects_target)
