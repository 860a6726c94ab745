// Read-only file access for the operator tools: non-blocking open of regular
// files only, bounded positional reads.
#include "tools/raw/raw_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "record_manager/format.h"

namespace raw {

RawFile::~RawFile() {
    if (fd_ >= 0) platform::close_file(fd_);
}

namespace {

// Sorts the failure that the platform layer last recorded, so it has to run before another open
// can replace that record. The error number is consulted only for a system failure; whatever is
// neither ENOENT nor a non-regular file counts as unreadable.
OpenResult outcome_of_failure() {
    const platform::OpenFailure& failure = platform::last_open_failure();
    if (failure.reason == platform::OpenReason::system && failure.error == ENOENT)
        return OpenResult::missing;
    if (failure.reason == platform::OpenReason::not_regular) return OpenResult::not_regular;
    return OpenResult::unreadable;
}

}  // namespace

OpenResult RawFile::open(const std::string& path) {
    return take(platform::open_regular_exact(path, platform::Access::read, path));
}

OpenResult RawFile::open_in(const std::string& dir, const std::string& dos_name) {
    return take(platform::open_regular(dos_name, platform::Access::read, dir));
}

OpenResult RawFile::take(int fd) {
    if (fd_ >= 0) platform::close_file(fd_);
    fd_ = -1;
    size_ = 0;
    if (fd < 0) return outcome_of_failure();
    uint64_t size = 0;
    if (!platform::file_size(fd, &size)) {
        platform::record_system_failure("", "", errno);
        platform::close_file(fd);
        return OpenResult::unreadable;
    }
    fd_ = fd;
    size_ = size;
    return OpenResult::ok;
}

bool RawFile::read(uint64_t offset, std::size_t count, uint8_t* out) const {
    if (fd_ < 0 || offset > size_ || count > size_ - offset) return false;
    std::size_t done = 0;
    while (done < count) {
        const int64_t n = platform::read_at(fd_, out + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool load_data_records(const RawFile& file, int record_length, uint16_t header_last_record,
                       RecordsWanted wanted, DataRecords& out) {
    out.record_length = record_length;
    out.first_record = dat_header_records(record_length);
    out.last_record = dat_examined_last_record(header_last_record, file.size(), record_length);
    out.file_last_record = dat_file_last_record(file.size(), record_length);
    const uint32_t through =
        wanted == RecordsWanted::whole_file ? out.file_last_record : out.last_record;
    out.bytes.assign((std::size_t(through) + 1) * std::size_t(record_length), 0);
    const std::size_t present = std::min<std::size_t>(out.bytes.size(), std::size_t(file.size()));
    return present == 0 || file.read(0, present, out.bytes.data());
}

std::string join_path(const std::string& dir, const std::string& dos_name) {
    std::string name = platform::native_path(dos_name);
    if (platform::native_root_length(name) > 0) return name;
    if (dir.empty() || dir == ".") return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace raw
