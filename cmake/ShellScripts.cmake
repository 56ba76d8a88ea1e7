# The shell scripts of interactive mode live as files in src/shell/scripts/ (so that
# they are linted and read as code) and are built into tarnwick_core as text.
set(_script_dir ${CMAKE_SOURCE_DIR}/src/shell/scripts)
set(_scripts
  kZshPrompt=${_script_dir}/prompt.zsh
  kBashPrompt=${_script_dir}/prompt.bash
  kFunctions=${_script_dir}/functions.sh
  kTunnel=${_script_dir}/tunnel.py)
set(_script_files)
foreach(_entry IN LISTS _scripts)
  string(REGEX REPLACE "^[^=]*=" "" _file "${_entry}")
  list(APPEND _script_files ${_file})
endforeach()
set(_generated ${CMAKE_BINARY_DIR}/generated/shell_scripts.cpp)
string(REPLACE ";" "|" _scripts_arg "${_scripts}")
add_custom_command(
  OUTPUT ${_generated}
  COMMAND ${CMAKE_COMMAND} "-DSCRIPTS=${_scripts_arg}" -DOUTPUT=${_generated}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedScripts.cmake
  DEPENDS ${_script_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedScripts.cmake
  COMMENT "Embedding the interactive shell's scripts"
  VERBATIM)
target_sources(tarnwick_core PRIVATE ${_generated})
