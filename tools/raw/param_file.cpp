// CRV.P reader of the read-only tools: the file is opened as the raw reader opens
// files (never blocking on a FIFO or device) and judged by the record manager's
// rules of the parameter file, read as a stream as the programs read it, so that
// no file the programs accept is refused here for its length.
#include "tools/raw/param_file.h"

#include <memory>

#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "tools/raw/raw_file.h"

namespace raw {
namespace {

std::string refusal(const ParameterFault& fault) {
    return "CRV.P: " + fault.reason + " (the programs refuse it with status " +
           std::to_string(fault.status) + ", file " + std::to_string(fault.file) + ")";
}

// The parameter file opened as the programs open it, or nullptr with error set.
std::FILE* open_parameters(const std::string& dir, std::string& error) {
    RawFile file;
    OpenResult opened = file.open_in(dir, "CRV.P");
    if (opened == OpenResult::missing) {
        error = "no parameter file " + join_path(dir, "CRV.P");
        return nullptr;
    }
    std::FILE* stream =
        opened == OpenResult::ok ? platform::open_regular_stream("CRV.P", dir) : nullptr;
    if (stream == nullptr)
        error = "cannot read the parameter file " +
                platform::open_failure_text(platform::last_open_failure());
    return stream;
}

}  // namespace

bool read_data_files(const std::string& dir, ParamSet& out, std::string& error,
                     std::string& key_fault) {
    key_fault.clear();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(open_parameters(dir, error),
                                                                 &std::fclose);
    if (stream == nullptr) {
        out = ParamSet{};
        return false;
    }
    ParameterReader in(stream.get());
    // Which files the set holds is not a key definition: a file named twice, or
    // one that is not the set's, is refused here as everywhere.
    ParameterNames names(dir);
    names.add_parameter_file(stream.get());
    // A key definition refused for a value (not cut short) is kept in words and
    // the reading goes on: its segment groups follow all the same.
    ParameterFault index_fault;
    const auto keep_index_fault = [&](ParameterPlace& at, const ParameterFault& f) {
        if (at.in.group_incomplete()) return f;
        index_fault = f;
        return ParameterFault{};
    };
    const auto segments = [&](ParameterPlace& at) {
        if (at.index->segment_count < 0) at.index->segment_count = 0;
        ParameterFault f = parameter_step::segments(at);
        if (!index_fault) index_fault = f;
        if (index_fault && at.in.group_incomplete()) return index_fault;
        if (index_fault && key_fault.empty()) key_fault = refusal(index_fault);
        index_fault = {};
        return ParameterFault{};
    };
    const ParameterSteps steps{
        {},
        {parameter_step::name},
        {parameter_step::name, segments},
        {},
        keep_index_fault,
    };
    if (ParameterFault f = read_parameter_groups(in, names, out, steps)) {
        error = refusal(f);
        return false;
    }
    return true;
}

bool read_param_file(const std::string& dir, ParamSet& out, std::string& error) {
    std::string path = join_path(dir, "CRV.P");
    RawFile file;
    OpenResult opened = file.open_in(dir, "CRV.P");
    if (opened == OpenResult::missing) {
        error = "no parameter file " + path;
        return false;
    }
    if (opened != OpenResult::ok) {
        error = "cannot read the parameter file " +
                platform::open_failure_text(platform::last_open_failure());
        return false;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
        platform::open_regular_stream("CRV.P", dir), &std::fclose);
    if (stream == nullptr) {
        error = "cannot read the parameter file " +
                platform::open_failure_text(platform::last_open_failure());
        return false;
    }
    ParameterFault fault = isam_check_parameter_stream(stream.get(), &out, dir);
    if (!fault) return true;
    error = refusal(fault);
    return false;
}

}  // namespace raw
