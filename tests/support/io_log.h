// Reader of the event log a real binary writes when CRV_IO_LOG names a file
// (platform/durable.h): writes, syncs, renames and deletions in their order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct IoEvent {
    std::string kind;  // write, partial, sync, syncdir, rename, remove
    std::string name;  // the file (last path part); the directory for syncdir
    std::string to;    // rename only
    uint32_t block_no = 0;
    uint16_t block_size = 0;
    uint8_t first_byte = 0;  // write only: the first byte written
    uint64_t hash = 0;       // write only: FNV-1a of the bytes written
};

std::vector<IoEvent> read_io_log(const std::string& path);

// Index of the first event of that kind (and name, when given), or events.size().
std::size_t first_event(const std::vector<IoEvent>& events, const std::string& kind,
                        const std::string& name = "");
// Index of the last event of that kind (and name, when given) before end, or end.
std::size_t last_event_before(const std::vector<IoEvent>& events, std::size_t end,
                              const std::string& kind, const std::string& name = "");

}  // namespace test_support
