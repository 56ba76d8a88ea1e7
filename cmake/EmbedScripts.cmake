# Run with cmake -P: writes OUTPUT, a C++ source that holds each script of SCRIPTS
# (NAME=PATH entries separated by |) as a raw string literal `const std::string_view NAME` in
# namespace tarnwick::shell::scripts.
set(delimiter "tw_script")
set(text "// Generated from the files under src/shell/scripts/ at build time; edit those.\n")
string(APPEND text "#include \"shell/scripts.h\"\n\nnamespace tarnwick::shell::scripts {\n")
string(REPLACE "|" ";" SCRIPTS "${SCRIPTS}")
foreach(entry IN LISTS SCRIPTS)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string delimiter )${delimiter}\"")
  endif()
  string(APPEND text "\nconst std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND text "\n}  // namespace tarnwick::shell::scripts\n")
# Rewritten only when it changes, so that an unchanged script compiles nothing again.
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
