// toml++'s compiled part, for a program that links no libtomlplusplus: the
// declarations the program was compiled against, with their definitions.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
