# `cmake --install` puts the program, its shell completions and its manual page where each
# tool looks for them under CMAKE_INSTALL_PREFIX. The completions and the page are printed by
# the program just built (`completion SHELL`, `man-page`), so they never drift from its
# command tree.
include(GNUInstallDirs)
set(TARNWICK_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" CACHE STRING
    "Where the bash completion is installed (bash-completion's folder; Homebrew uses etc/bash_completion.d)")
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_runner "")
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "Cross-compiling without an emulator: no shell completions or manual page to install")
    return()
  endif()
  set(_runner ${CMAKE_CROSSCOMPILING_EMULATOR})
elseif(TARNWICK_SANITIZE MATCHES "thread")
  # ThreadSanitizer refuses kernels with high mmap randomisation; run it without ASLR.
  find_program(SETARCH_PROGRAM setarch)
  if(SETARCH_PROGRAM)
    set(_runner ${SETARCH_PROGRAM} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  endif()
endif()

set(_docs ${CMAKE_BINARY_DIR}/docs)
set(_doc_files ${_docs}/tarnwick.bash ${_docs}/_tarnwick ${_docs}/tarnwick.fish ${_docs}/tarnwick.1)
string(REPLACE ";" "\\;" _runner_arg "${_runner}")
add_custom_command(
  OUTPUT ${_doc_files}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tarnwick> -DOUTPUT_DIR=${_docs} "-DRUNNER=${_runner_arg}"
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake
  DEPENDS tarnwick ${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake
  COMMENT "Generating the shell completions and the manual page"
  VERBATIM)
add_custom_target(tarnwick_docs ALL DEPENDS ${_doc_files})

install(FILES ${_docs}/tarnwick.bash DESTINATION ${TARNWICK_BASH_COMPLETION_DIR} RENAME tarnwick)
install(FILES ${_docs}/_tarnwick DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${_docs}/tarnwick.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${_docs}/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
