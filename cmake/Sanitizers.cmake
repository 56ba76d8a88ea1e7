if(TARNWICK_SANITIZE)
  string(REPLACE ";" "," _san "${TARNWICK_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
  # Clang 14 cannot emit the function sanitizer's prologue data for coroutines
  # ("Cannot represent a difference across sections"); a later release fixed it,
  # so the check stays off for every release before 16.
  if(TARNWICK_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
# GCC warns that ThreadSanitizer does not model the memory fences inside
# Asio's handler invocation; the handlers are ordered by the scheduler's
# mutex, which it does model, so the warning says nothing for our code.
if(TARNWICK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-tsan)
endif()
