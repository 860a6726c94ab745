// CRV.P reader of the read-only tools: the file is read whole through the raw
// reader (which never blocks on a FIFO or device), and the text is judged by
// the record manager's rules of the parameter file.
#include "tools/raw/param_file.h"

#include <vector>

#include "platform/open_failure.h"
#include "tools/raw/raw_file.h"

namespace raw {
namespace {

// Far above any parameter file the limits allow (ten data files of ten indexes
// of three segments, with names of 63 characters).
constexpr uint64_t MAX_PARAM_FILE_SIZE = 1 << 20;

}  // namespace

bool parse_param_text(const std::string& text, ParamSet& out, std::string& error) {
    ParameterFault fault = isam_check_parameter_text(text, &out);
    if (!fault) return true;
    error = "CRV.P: " + fault.reason + " (the programs refuse it with status " +
            std::to_string(fault.status) + ", file " + std::to_string(fault.file) + ")";
    return false;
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
    std::vector<uint8_t> bytes;
    if (!file.read_all(bytes, MAX_PARAM_FILE_SIZE)) {
        error = "cannot read the parameter file " + path;
        return false;
    }
    return parse_param_text(std::string(bytes.begin(), bytes.end()), out, error);
}

}  // namespace raw
