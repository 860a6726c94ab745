// UPLEVEL's --help and --version text: it takes no other argument.
#include "uplevel/help.h"

const platform::ProgramInfo UPLEVEL_PROGRAM = {
    "uplevel", "", "Converts the 3.04 data set of the current directory to 4.20 in place.", {}};
