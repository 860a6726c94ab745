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
    out = ParamSet{};
    key_fault.clear();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(open_parameters(dir, error),
                                                                 &std::fclose);
    if (stream == nullptr) return false;
    ParameterReader in(stream.get());
    if (ParameterFault f = in.read_header(&out)) {
        error = refusal(f);
        return false;
    }
    // Which files the set holds is not a key definition: a file named twice, or
    // one that is not the set's, is refused here as everywhere.
    ParameterNames names(dir);
    names.add_parameter_file(stream.get());
    for (int16_t i = 0; i < out.data_file_count; ++i) {
        DataGroup data;
        ParameterFault f = in.read_data_group(i, &data);
        if (!f) f = names.add(data.path, i);
        if (f) {
            error = refusal(f);
            return false;
        }
        for (int16_t j = 0; j < data.index_count; ++j) {
            IndexGroup index;
            ParameterFault f = in.read_index_group(j, out.index_files, &index);
            if (!in.group_incomplete())
                if (ParameterFault named = names.add(index.path, index.key_number)) {
                    error = refusal(named);
                    return false;
                }
            // Segment groups follow even an index group that was refused for a value.
            if (!in.group_incomplete()) {
                if (index.segment_count < 0) index.segment_count = 0;
                ParameterFault segments = in.read_segments(data.record_length, &index);
                if (!f) f = segments;
            }
            if (f && in.group_incomplete()) {
                error = refusal(f);
                return false;
            }
            if (f && key_fault.empty()) key_fault = refusal(f);
        }
        out.data_files.push_back(std::move(data));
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
