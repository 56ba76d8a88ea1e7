# The version recorded for a development build: the nearest tag of the checkout.
set(TARNWICK_MODULE_VERSION "")
if(TARNWICK_BUILD_VERSION STREQUAL "dev" OR TARNWICK_BUILD_VERSION MATCHES "^v?dev(-|$)")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE TARNWICK_MODULE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
