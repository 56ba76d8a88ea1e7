# TARNWICK_SELF_CONTAINED: the program (target `tarnwick`) is linked so that it needs
# nothing a fresh system lacks, for the npm packages. Everything else in the tree
# (simulator, tests, benchmarks) links the system's shared libraries as before, from
# the same objects: only the program's link differs, so a self-contained tree costs
# one more link and three small libraries, not another build.
#
#   Linux: glibc, and libcurl.so.4 once the first HTTP call loads it (as in every
#     build: api/curl_library.h). libstdc++ and libgcc static; OpenSSL from Debian's
#     libssl.a/libcrypto.a; fmt, toml++ and cpp-httplib compiled in from their own
#     sources (cpp-httplib's from Debian's source package of the installed version:
#     scripts/httplib-source.sh); zlib and brotli, which cpp-httplib was built to use,
#     static. Symbols of these archives are not exported, so the loaded libcurl keeps
#     its own libssl.so.3. libnftables is loaded at run time (redirect/nftables_library.h).
#   macOS: only what the system ships (libSystem, libc++, libcurl, libz, frameworks);
#     OpenSSL linked from Homebrew's static libraries; fmt compiled in as on Linux;
#     Homebrew's toml++ and cpp-httplib are header-only there.
#
# The program's link is chosen by its property TARNWICK_SELF_CONTAINED_LINK: the
# libraries of `_tarnwick_linked` are linked by every other target and replaced by
# `tarnwick_self_contained_libs` for it, while every target compiles against the
# same headers and definitions.
if(TARNWICK_LIBCXX OR TARNWICK_SANITIZE)
  message(FATAL_ERROR "TARNWICK_SELF_CONTAINED is a release link: not with TARNWICK_LIBCXX or TARNWICK_SANITIZE")
endif()

add_library(tarnwick_linked_headers INTERFACE)
foreach(_lib ${_tarnwick_linked})
  target_include_directories(tarnwick_linked_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:${_lib},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(tarnwick_linked_headers INTERFACE $<TARGET_PROPERTY:${_lib},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(tarnwick_linked_headers INTERFACE $<TARGET_PROPERTY:${_lib},INTERFACE_COMPILE_OPTIONS>)
endforeach()

# A static library next to the shared one that OpenSSL's CMake module found.
function(tarnwick_static_sibling out shared)
  get_filename_component(_dir "${shared}" DIRECTORY)
  get_filename_component(_name "${shared}" NAME_WE)
  if(NOT EXISTS "${_dir}/${_name}.a")
    message(FATAL_ERROR "TARNWICK_SELF_CONTAINED needs ${_dir}/${_name}.a")
  endif()
  set(${out} "${_dir}/${_name}.a" PARENT_SCOPE)
endfunction()
tarnwick_static_sibling(_ssl_static "${OPENSSL_SSL_LIBRARY}")
tarnwick_static_sibling(_crypto_static "${OPENSSL_CRYPTO_LIBRARY}")

add_library(tarnwick_self_contained_libs INTERFACE)
target_link_libraries(tarnwick_self_contained_libs INTERFACE ${_ssl_static} ${_crypto_static})

get_target_property(_fmt_location fmt::fmt LOCATION)
if(_fmt_location)
  add_library(tarnwick_fmt_implementation STATIC ${CMAKE_SOURCE_DIR}/cmake/self_contained/fmt_implementation.cpp)
  target_link_libraries(tarnwick_fmt_implementation PRIVATE tarnwick_linked_headers)
  target_link_libraries(tarnwick_self_contained_libs INTERFACE tarnwick_fmt_implementation)
endif()
get_target_property(_toml_options tomlplusplus::tomlplusplus INTERFACE_COMPILE_OPTIONS)
if(_toml_options MATCHES "TOML_HEADER_ONLY=0")
  add_library(tarnwick_toml_implementation STATIC ${CMAKE_SOURCE_DIR}/cmake/self_contained/toml_implementation.cpp)
  target_link_libraries(tarnwick_toml_implementation PRIVATE tarnwick_linked_headers)
  target_link_libraries(tarnwick_self_contained_libs INTERFACE tarnwick_toml_implementation)
endif()

# Debian's cpp-httplib is a compiled library (its pkg-config file names one) whose
# header only declares; Homebrew's is header-only and needs nothing here.
if(HTTPLIB_LIBRARIES MATCHES "cpp-httplib")
  set(TARNWICK_HTTPLIB_IMPLEMENTATION "" CACHE FILEPATH
    "cpp-httplib's httplib.cc for the self-contained program; empty: made by scripts/httplib-source.sh")
  set(_httplib_cc "${TARNWICK_HTTPLIB_IMPLEMENTATION}")
  if(NOT _httplib_cc)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/httplib-source.sh ${CMAKE_BINARY_DIR}/httplib-source
      RESULT_VARIABLE _fetched)
    if(NOT _fetched EQUAL 0)
      message(FATAL_ERROR "scripts/httplib-source.sh could not provide cpp-httplib's implementation")
    endif()
    set(_httplib_cc ${CMAKE_BINARY_DIR}/httplib-source/httplib.cc)
  endif()
  find_library(TARNWICK_ZLIB_STATIC libz.a REQUIRED)
  find_library(TARNWICK_BROTLIENC_STATIC libbrotlienc.a REQUIRED)
  find_library(TARNWICK_BROTLIDEC_STATIC libbrotlidec.a REQUIRED)
  find_library(TARNWICK_BROTLICOMMON_STATIC libbrotlicommon.a REQUIRED)
  add_library(tarnwick_httplib_implementation STATIC ${_httplib_cc})
  target_link_libraries(tarnwick_httplib_implementation PRIVATE tarnwick_linked_headers)
  target_link_libraries(tarnwick_httplib_implementation INTERFACE
    ${TARNWICK_BROTLIENC_STATIC} ${TARNWICK_BROTLIDEC_STATIC} ${TARNWICK_BROTLICOMMON_STATIC}
    ${TARNWICK_ZLIB_STATIC} ${_ssl_static} ${_crypto_static})
  target_link_libraries(tarnwick_self_contained_libs INTERFACE tarnwick_httplib_implementation)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(tarnwick_self_contained_libs INTERFACE
    -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,--as-needed -Wl,-z,pack-relative-relocs)
endif()

set(_tarnwick_self_contained_link $<BOOL:$<TARGET_PROPERTY:TARNWICK_SELF_CONTAINED_LINK>>)
target_link_libraries(tarnwick_deps INTERFACE tarnwick_linked_headers
  "$<${_tarnwick_self_contained_link}:tarnwick_self_contained_libs>")
foreach(_lib ${_tarnwick_linked})
  target_link_libraries(tarnwick_deps INTERFACE "$<$<NOT:${_tarnwick_self_contained_link}>:${_lib}>")
endforeach()
