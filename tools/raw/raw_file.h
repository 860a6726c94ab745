// Read-only access to the files of a data set: opened O_RDONLY, read with pread
// at explicit offsets, never written. The operator tools examine damaged files
// through this instead of the record manager, which would refuse them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace raw {

// Outcome of opening a file for examination; platform::last_open_failure() holds
// the facts of any outcome but ok.
enum class OpenResult { ok, missing, not_regular, unreadable };

class RawFile {
   public:
    RawFile() = default;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile();

    // Opens a native path as it stands, without blocking (a FIFO or device is
    // refused, not waited on).
    OpenResult open(const std::string& path);
    // Opens a DOS name from the parameter file in the board's directory `dir`,
    // found in any case as the programs find it.
    OpenResult open_in(const std::string& dir, const std::string& dos_name);
    uint64_t size() const { return size_; }
    // Reads count bytes at offset; false when the file holds fewer.
    bool read(uint64_t offset, std::size_t count, uint8_t* out) const;

   private:
    OpenResult take(int fd);
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A data file's records as the tools examine them (record_length at least 1):
// records 0 to last_record, where last_record is the header's held within the
// file (dat_examined_last_record), and file_last_record the file's last whole
// record (dat_file_last_record).
struct DataRecords {
    int record_length = 0;
    uint32_t first_record = 0;  // H, the first record after the header area
    uint32_t last_record = 0;
    uint32_t file_last_record = 0;
    std::vector<uint8_t> bytes;  // records 0 to through, zero bytes where the file ends first
};
// What of the file load_data_records reads: the records examined, or every
// whole record of the file (for a reader that looks past last_record).
enum class RecordsWanted { examined, whole_file };
// Reads the records; false when the file cannot be read.
bool load_data_records(const RawFile& file, int record_length, uint16_t header_last_record,
                       RecordsWanted wanted, DataRecords& out);

// dir joined with a DOS-style name from the parameter file, as spelled.
std::string join_path(const std::string& dir, const std::string& dos_name);

}  // namespace raw
