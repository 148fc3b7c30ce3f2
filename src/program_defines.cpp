// The command table: names, codes and help texts.
#include "program_defines.h"

const intruction_t int_names[INT_NAMES_COUNT] = {};
