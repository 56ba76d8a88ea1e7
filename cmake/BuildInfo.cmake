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
# The service's shared HMAC key for API key hashes and the raw keys' prefix.
set(TARNWICK_CLIENT_KEY_SECRET "tarnwick-local-hmac-1" CACHE STRING
  "Shared 21-character HMAC key for API key hashes (must equal the service's)")
set(TARNWICK_KEY_PREFIX "tw_" CACHE STRING "Prefix of generated API keys: two lower-case letters and an underscore")
string(LENGTH "${TARNWICK_CLIENT_KEY_SECRET}" _secret_length)
if(NOT _secret_length EQUAL 21 OR NOT TARNWICK_CLIENT_KEY_SECRET MATCHES "^[ -~]+$"
   OR TARNWICK_CLIENT_KEY_SECRET MATCHES "[\"\\]")
  message(FATAL_ERROR "TARNWICK_CLIENT_KEY_SECRET must be 21 printable ASCII characters without quotes or backslashes")
endif()
if(NOT TARNWICK_KEY_PREFIX MATCHES "^[a-z][a-z]_$")
  message(FATAL_ERROR "TARNWICK_KEY_PREFIX must be two lower-case letters followed by an underscore")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
