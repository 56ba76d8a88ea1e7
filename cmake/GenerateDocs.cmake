# Run with cmake -P: writes the shell completions and the manual page that PROGRAM prints
# (`completion bash|zsh|fish`, `man-page`) into OUTPUT_DIR. RUNNER, when set, is a
# ;-separated command put before PROGRAM (an emulator, or setarch for ThreadSanitizer).
# The program runs with a configuration directory of its own under OUTPUT_DIR and without
# the version check, so that the build neither touches the user's home nor the network.
set(home "${OUTPUT_DIR}/home")
file(MAKE_DIRECTORY "${home}")
set(ENV{TARNWICK_HOME} "${home}")
# A sanitizer build's leak checker needs ptrace, which some build sandboxes deny.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{NO_COLOR} "1")

foreach(entry "completion bash=tarnwick.bash" "completion zsh=_tarnwick" "completion fish=tarnwick.fish"
              "man-page=tarnwick.1")
  string(REGEX REPLACE "=.*" "" words "${entry}")
  string(REGEX REPLACE ".*=" "" file "${entry}")
  separate_arguments(args UNIX_COMMAND "${words}")
  execute_process(
    COMMAND ${RUNNER} "${PROGRAM}" ${args} --skip-version-check
    OUTPUT_FILE "${OUTPUT_DIR}/${file}.new"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT_DIR}/${file}.new")
    message(FATAL_ERROR "${PROGRAM} ${words} failed (${status})")
  endif()
  file(RENAME "${OUTPUT_DIR}/${file}.new" "${OUTPUT_DIR}/${file}")
endforeach()
