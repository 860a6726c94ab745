// The test seam of block I/O, the top layer of file_layers.h: every transfer is
// counted here (by direction and, for the counter dump, by block size), a
// crash or interrupt point armed for the n-th write stops the process before
// that write, and a transfer armed to fail is failed: a positioning failure at
// once, a short read or write by the layers below (the fault travels with the
// transfer). Program tests arm it through the environment (block_io_seam.h);
// unit tests through blk_seam. Its state is rm.seam, the process's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine.h"
#include "file_layers.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/test_seam.h"
#include "record_manager/block_io_seam.h"

namespace {

blk_seam::Fault fault_from_name(const std::string& name) {
    if (name == "seek") return blk_seam::Fault::seek;
    if (name == "read") return blk_seam::Fault::short_read;
    if (name == "write") return blk_seam::Fault::short_write;
    return blk_seam::Fault::none;
}

void write_counts_at_exit() {
    const char* path = platform::test_seam("CRV_BLK_COUNTS");
    if (path == nullptr) return;
    if (FILE* out = std::fopen(path, "w")) {
        std::fprintf(out,
                     "transfers %u\nreads %u\nwrites %u\nbytes_read %llu\nbytes_written %llu\n"
                     "syncs %u\n",
                     rm.seam.transfers, rm.seam.reads, rm.seam.writes,
                     static_cast<unsigned long long>(rm.seam.bytes_read),
                     static_cast<unsigned long long>(rm.seam.bytes_written), rm.seam.syncs);
        std::fprintf(out, "headers reads %u writes %u\n", rm.seam.headers.reads, rm.seam.headers.writes);
        for (const SizeCount& size : rm.seam.by_size) {
            if (size.block_size == 0) break;
            std::fprintf(out, "block_size %u reads %u writes %u bytes_read %llu bytes_written %llu\n",
                         size.block_size, size.reads, size.writes,
                         static_cast<unsigned long long>(size.bytes_read),
                         static_cast<unsigned long long>(size.bytes_written));
        }
        std::fclose(out);
    }
}

// Program tests arm the seam of a real binary through the environment.
void read_environment() {
    rm.seam.environment_read = true;
    if (const char* setting = platform::test_seam("CRV_BLK_FAIL")) {
        std::string text = setting;
        std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            bool sticky = !text.empty() && text.back() == '+';
            blk_seam::Fault fault = fault_from_name(text.substr(0, colon));
            unsigned long n = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
            if (fault != blk_seam::Fault::none && n > 0)
                blk_seam::fail_transfer(uint32_t(n), fault, sticky);
        }
    }
    if (const char* setting = platform::test_seam("CRV_BLK_CRASH_AT_WRITE")) {
        unsigned long n = std::strtoul(setting, nullptr, 10);
        if (n > 0) blk_seam::crash_at_write(uint32_t(n));
    }
    if (const char* setting = platform::test_seam("CRV_BLK_INTERRUPT_AT_WRITE")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(setting, &end, 10);
        if (n > 0) {
            rm.seam.interrupt_at_write = uint32_t(n);
            if (std::strcmp(end, ":stop") == 0) rm.seam.interrupt_stops = true;
            rm.seam.armed = true;
        }
    }
    if (platform::test_seam("CRV_BLK_COUNTS") != nullptr) {
        rm.seam.counting_sizes = true;
        std::atexit(write_counts_at_exit);
    }
}

// Sizes beyond the table's slots are not counted by size; a file set has few.
SizeCount* count_of_size(uint32_t block_no, uint16_t block_size) {
    if (block_no == 0) return &rm.seam.headers;
    for (SizeCount& size : rm.seam.by_size) {
        if (size.block_size != 0 && size.block_size != block_size) continue;
        size.block_size = block_size;
        return &size;
    }
    return nullptr;
}

void count_by_size(uint32_t block_no, uint16_t block_size, bool write) {
    if (SizeCount* size = count_of_size(block_no, block_size)) ++(write ? size->writes : size->reads);
}

// Bytes moved, overall and (when the counts are dumped) by block size.
void count_bytes(uint32_t block_no, uint16_t block_size, bool write, int64_t moved) {
    if (moved <= 0) return;
    (write ? rm.seam.bytes_written : rm.seam.bytes_read) += uint64_t(moved);
    if (!rm.seam.counting_sizes) return;
    if (SizeCount* size = count_of_size(block_no, block_size))
        (write ? size->bytes_written : size->bytes_read) += uint64_t(moved);
}

// Counts the transfer and tells whether the seam makes it fail.
blk_seam::Fault seam_fault_for(bool write, uint32_t block_no, uint16_t block_size) {
    if (!rm.seam.environment_read) read_environment();
    ++rm.seam.transfers;
    if (rm.seam.counting_sizes) count_by_size(block_no, block_size, write);
    if (write) {
        ++rm.seam.writes;
    } else {
        ++rm.seam.reads;
    }
    if (!rm.seam.armed) return blk_seam::Fault::none;
    if (write && rm.seam.crash_at_write != 0 && rm.seam.writes == rm.seam.crash_at_write)
        platform::exit_now(99);
    if (write && rm.seam.interrupt_at_write != 0 && rm.seam.writes == rm.seam.interrupt_at_write)
        platform::raise_interrupt(rm.seam.interrupt_stops);
    if (rm.seam.fail_at != 0 &&
        (rm.seam.transfers == rm.seam.fail_at || (rm.seam.sticky && rm.seam.transfers > rm.seam.fail_at)))
        return rm.seam.fault;
    return blk_seam::Fault::none;
}

}  // namespace

int16_t SeamLayer::transfer(FileTransfer& t) const {
    const blk_seam::Fault fault = seam_fault_for(t.write, t.block_no, t.block_size);
    if (fault == blk_seam::Fault::seek)
        return blk_transfer_failure(SEEK_ERR, t, t.count, 0, ESPIPE);
    t.fault = fault;
    const int16_t status = below_.transfer(t);
    // What the transfer delivered or stored (a gathered write counts as stored).
    count_bytes(t.block_no, t.block_size, t.write, t.moved);
    return status;
}

namespace blk_seam {

void fail_transfer(uint32_t n, Fault fault, bool sticky) {
    rm.seam.environment_read = true;
    rm.seam.fail_at = rm.seam.transfers + n;
    rm.seam.fault = fault;
    rm.seam.sticky = sticky;
    rm.seam.armed = true;
}

void crash_at_write(uint32_t n) {
    rm.seam.environment_read = true;
    rm.seam.crash_at_write = rm.seam.writes + n;
    rm.seam.armed = true;
}

void start_log() {
    rm.seam.logging = true;
    rm.seam.log.clear();
}

const std::vector<Event>& log() {
    return rm.seam.log;
}

void reset() {
    bool environment_read = rm.seam.environment_read;
    bool counting_sizes = rm.seam.counting_sizes;
    rm.seam = BlockSeam{};
    rm.seam.environment_read = environment_read;
    rm.seam.counting_sizes = counting_sizes;
}

uint32_t transfer_count() {
    return rm.seam.transfers;
}
uint32_t read_count() {
    return rm.seam.reads;
}
uint32_t write_count() {
    return rm.seam.writes;
}
int32_t allocated_blocks() {
    return rm.allocated_blocks;
}

}  // namespace blk_seam
