// UPLEVEL's --help and --version text: it takes one option, --undo.
#include "uplevel/help.h"

namespace {
constexpr platform::OptionHelp UPLEVEL_OPTIONS[] = {
    {"--undo", "finish or take back a conversion cut short (RECOVERY in the manual page)"},
};
}  // namespace

const platform::ProgramInfo UPLEVEL_PROGRAM = {
    "uplevel", "[--undo]", "Converts the 3.04 data set of the current directory to 4.20 in place.",
    UPLEVEL_OPTIONS};
