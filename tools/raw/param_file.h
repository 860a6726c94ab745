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

// Only the data-file groups of dir/CRV.P, for a tool that reads nothing but the
// data files (crvdump): the groups are read by the same rules, but a fault in an
// index or segment group (a key definition) does not stop the reading; the first
// such fault is put in words in key_fault ("" for none) and the rest is read on.
// False with error when the file cannot be read as groups at all (its header or a
// data-file group is faulty, or a group is cut short, so that what follows cannot
// be told apart).
bool read_data_files(const std::string& dir, ParamSet& out, std::string& error,
                     std::string& key_fault);

}  // namespace raw
