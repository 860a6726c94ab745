// What UPLEVEL says about itself for --help and --version.
#pragma once

#include "platform/program_info.h"

extern const platform::ProgramInfo UPLEVEL_PROGRAM;
