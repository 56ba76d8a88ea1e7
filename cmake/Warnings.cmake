# Warnings are errors only in the project's own and CI's builds (scripts/test.sh
# turns TARNWICK_WERROR on); a user's build with another compiler never stops
# on a warning that compiler newly invents.
option(TARNWICK_WERROR "Treat compiler warnings as errors" OFF)
function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TARNWICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
