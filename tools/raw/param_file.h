// The parameter file CRV.P as the read-only tools see it: read without blocking
// and judged by the record manager's own rules (parameter_rules.h), so that a
// CRV.P the tools accept is one every program accepts, and a refusal names the
// status the programs give for it.
#pragma once

#include <string>

#include "record_manager/parameter_rules.h"

namespace raw {

using Segment = ParameterSegment;
using IndexGroup = ParameterIndex;
using DataGroup = ParameterDataFile;
using ParamSet = ParameterSet;

// Reads and judges dir/CRV.P. On failure returns false with a message that says
// what is wrong and the status the programs refuse it with.
bool read_param_file(const std::string& dir, ParamSet& out, std::string& error);

}  // namespace raw
