if(TARNWICK_SANITIZE)
  string(REPLACE ";" "," _san "${TARNWICK_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()
# GCC warns that ThreadSanitizer does not model the memory fences inside
# Asio's handler invocation; the handlers are ordered by the scheduler's
# mutex, which it does model, so the warning says nothing for our code.
if(TARNWICK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-tsan)
endif()
