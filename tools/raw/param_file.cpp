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

}  // namespace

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
