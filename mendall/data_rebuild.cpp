// Data file examination and rebuild: opens a data file without the checks that
// would refuse a damaged one, reconciles its header with CRV.P, and when needed
// recounts its records and rebuilds its free chain in place from the deleted marks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mendall/index_rebuild.h"
#include "mendall/mendall.h"
#include "mendall/record_scan.h"
#include "platform/code_page.h"
#include "platform/open_failure.h"
#include "record_manager/repair.h"

namespace {

constexpr uint16_t PROGRESS_INTERVAL = 128;

// A record length that cannot be read into the record buffer, or that makes the
// header area and the record positions meaningless.
bool record_length_usable(int16_t record_length) {
    return record_length > 0 && record_length <= RECORD_BUFFER_SIZE;
}

// The whole signature word: only this record manager writes 0x0011, and a test of
// two bits would take any text that begins with "1" for a data file.
bool signature_is_ours(const DataFileControl& control) {
    return control.signature == ENGINE_SIGNATURE;
}

// Asked whenever the header was not written by this record manager, also when
// every file is being rebuilt anyway: a yes rewrites a file that may be no data
// file at all, so the file is named on standard error first. A yes forces every
// later file.
int16_t ask_about_version(DataFileControl& control, const char* path,
                          MendallSettings& settings) {
    if (signature_is_ours(control)) return 0;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "mendall: %s: its signature is 0x%04X, not this record manager's 0x%04X (a yes "
                 "rewrites it as a data file of the set; answer no if it is not one)\n",
                 platform::terminal_text(path).c_str(), unsigned(control.signature),
                 unsigned(ENGINE_SIGNATURE));
    std::printf("\nData file version incompatibility detected:");
    std::printf("\n\tDo you wish to continue? If so, data file and ");
    std::printf("\n\tindex files must be rebuilt. (Y/N)? ");
    if (!ask_yes_no()) return DSIG_ERR;
    settings.force_rebuild = 1;
    return 0;
}

// What the rebuild of the current data file has put on the disk so far, and the
// header area the file held before it (made afresh for each file examined): a
// file that the rebuild would leave byte for byte as it is gets no write and no
// sync at all.
struct DataRebuildState {
    int16_t file = 0;
    bool flagged_on_disk = false;   // the flagged header is written and synced
    bool records_written = false;   // released records were rewritten since
    std::vector<uint8_t> header_before;  // empty when it could not be read whole
    std::vector<uint16_t> released;      // released records, ascending
    std::vector<uint8_t> released_bytes; // each as it will be written
    // The last record the header counted before the rebuild, and the first of the
    // records after it that are all zero bytes up to the end of the file (0 = none).
    uint16_t header_last_record = 0;
    uint32_t zero_tail_from = 0;
};

int16_t rebuild_data_records(MendallRun& run, DataFileControl& control, DataRebuildState& state);

// A file cut short (by a copy that stopped, a full disk) no longer holds every
// record its header counts; its counters and free chain are wrong and it is
// rebuilt as a damaged file is.
bool holds_fewer_records_than_header_says(const DataFileControl& control) {
    return file_cut_short(control.handle, uint32_t(control.last_record) + 1,
                          control.record_length, "Data");
}

// Flagged on disk before the first change, so that a rebuild cut short is redone.
int16_t flag_on_disk(DataFileControl& control, DataRebuildState& state) {
    control.update_flag = UPDATE_FLAG_SET;
    if (dat_write_header(&control) != 0) return io_status();
    if (blk_sync(control.handle) != 0) return io_status();
    state.flagged_on_disk = true;
    return 0;
}

void read_header_area(const DataFileControl& control, DataRebuildState& state) {
    const uint16_t length = uint16_t(control.record_length);
    const uint16_t blocks = dat_header_records(control.record_length);
    const int32_t file_length = blk_length(control.handle);
    if (file_length < int32_t(blocks) * length) return;
    state.header_before.resize(std::size_t(blocks) * length);
    if (blk_transfer_run(0, control.handle, 0, length, state.header_before.data(), blocks) != 0)
        state.header_before.clear();
}

// A file left flagged is marked again (and synced) before anything else, as the
// damage it shows may still sit unsynced; a clean one is marked only once the scan
// has found a record to rewrite.
int16_t rebuild_data_file(MendallRun& run, DataFileControl& control, DataRebuildState& state) {
    std::printf("\n\nRebuilding data file.\n");
    const bool damaged = control.update_flag != 0;
    control.signature = ENGINE_SIGNATURE;
    run.data_rebuilt = 1;
    state.header_last_record = control.last_record;
    if (damaged) {
        if (int16_t status = flag_on_disk(control, state)) return status;
    } else {
        read_header_area(control, state);
    }

    control.free_head = 0;
    control.active_records = 0;
    control.last_record = uint16_t(dat_header_records(control.record_length) - 1);
    if (rebuild_data_records(run, control, state) != 0) return io_status();
    std::printf("\nData file rebuild complete (%ld active records).", long(control.active_records));
    return 0;
}

// The rewritten records durable, then the clean header: the order of dat_close,
// less what the rebuild did not write. The clean header is not synced: should it
// be lost, the file reads as flagged and the next run rebuilds it again.
int16_t finish_data_rebuild(DataFileControl& control, const DataRebuildState& state) {
    control.update_flag = 0;
    if (!state.flagged_on_disk && !state.header_before.empty()) {
        std::vector<uint8_t> after(DATA_HEADER_AREA_MAX);
        const uint16_t size = dat_encode_header_area(&control, after.data());
        if (size == state.header_before.size() &&
            std::memcmp(after.data(), state.header_before.data(), size) == 0)
            return 0;
    }
    if (state.records_written && blk_sync(control.handle) != 0) return io_status();
    if (dat_write_header(&control) != 0) return io_status();
    return 0;
}

// A data file that is not there at all (not one that cannot be opened for
// another reason: ambiguous, unreadable, not a regular file).
bool file_is_missing() {
    const platform::OpenFailure& failure = platform::last_open_failure();
    return failure.reason == platform::OpenReason::system && failure.error == ENOENT;
}

// A lost data file would block every program for good: nothing else makes it
// again. Made empty only on the operator's yes; no keeps the run's end as it was.
bool ask_to_create(const char* path) {
    std::printf("\nData file %s does not exist. Create it empty (Y/N)? ",
                platform::terminal_text(path).c_str());
    return ask_yes_no() != 0;
}

// An empty data file with the record length CRV.P gives; its indexes are then
// rebuilt, and so hold no keys.
int16_t create_empty_data_file(MendallRun& run, int16_t file, const char* path,
                               int16_t record_length) {
    if (dat_create(file, path, record_length) != 0) return io_status();
    // Durable before its indexes are emptied: a header lost to a power cut would
    // leave a file too short to be opened, and the indexes would be rebuilt from it.
    if (blk_sync(dat_handle(file)) != 0) {
        const int16_t status = io_status();
        dat_close(file, 0);
        return status;
    }
    std::printf("\nData file created empty (%d-byte records).", int(record_length));
    run.data_rebuilt = 1;
    return dat_close(file, 0);
}

// A file system that extends a file before the records reach it leaves, after a
// crash, zero bytes where no record was ever written. All-zero records after the
// last one the header counted, up to the end of the file, are such a tail: not
// records in use, whatever byte 0 says.
void note_zero_tail(DataRebuildState& state, uint16_t r, const uint8_t* record, uint16_t length) {
    const bool zero = r > state.header_last_record &&
                      std::all_of(record, record + length, [](uint8_t b) { return b == 0; });
    if (!zero)
        state.zero_tail_from = 0;
    else if (state.zero_tail_from == 0)
        state.zero_tail_from = r;
}

// The zero tail is released (kept in the file, on the free chain, highest at its
// head) rather than cut off: nothing is truncated, and the records are the first
// the board hands out again.
void release_zero_tail(DataFileControl& control, DataRebuildState& state, uint32_t next) {
    if (state.zero_tail_from == 0) return;
    const uint16_t length = uint16_t(control.record_length);
    for (uint32_t r = state.zero_tail_from; r < next; ++r) {
        --control.active_records;
        state.released.push_back(uint16_t(r));
        const std::size_t at = state.released_bytes.size();
        state.released_bytes.resize(at + length, 0);
        state.released_bytes[at] = DELETED_MARK;
        uint8_t link[2];
        put_u16(link, control.free_head);
        std::memcpy(state.released_bytes.data() + at + 1, link,
                    std::min<std::size_t>(sizeof link, length - 1u));
        control.free_head = uint16_t(r);
    }
}

}  // namespace

bool file_cut_short(int16_t handle, uint32_t units, int32_t unit_size, const char* kind) {
    const int32_t length = blk_length(handle);
    const int64_t needed = int64_t(units) * unit_size;
    if (length < 0 || int64_t(length) >= needed) return false;
    std::printf("\n%s File is cut short (%ld bytes, its header counts %lld).", kind, long(length),
                static_cast<long long>(needed));
    return true;
}

int16_t examine_data_file(MendallRun& run, int16_t file, const char* path, int16_t record_length,
                          MendallSettings& settings) {
    std::printf("\n\nExamining data file %s.", platform::terminal_text(path).c_str());
    rm_set_io_status(0);
    if (run.index_rebuild != nullptr) run.index_rebuild->ahead.clear();
    const int16_t opened = dat_open_for_repair(file, path);
    if (opened == DOPEN_ERR) {
        if (!file_is_missing() || !ask_to_create(path)) return set_run_status(run, DOPEN_ERR, file);
        return set_run_status(run, create_empty_data_file(run, file, path, record_length), file);
    }
    if (opened != 0) return set_run_status(run, opened, file);
    DataFileControl& control = *dat_repair_control(file);

    if (ask_about_version(control, path, settings) != 0) return set_run_status(run, DSIG_ERR, file);

    if (control.update_flag != 0) {
        std::printf("\nData File is corrupt (flag = %d).", int(int8_t(control.update_flag)));
    }
    if (reconcile_word(control.record_length, record_length, "data record length") == 0) {
        settings.force_rebuild = 1;
    }
    if (!record_length_usable(control.record_length)) {
        const int16_t length = control.record_length;
        dat_close_refused(file);
        return set_run_failure(
            run, record_length_failure(
                     file, path,
                     "has the record length " + std::to_string(length) + " in its header, " +
                         (length <= 0 ? "not a positive number"
                                      : "above the " + std::to_string(RECORD_BUFFER_SIZE) +
                                            " bytes MENDALL's record buffer holds")));
    }

    if (control.update_flag != 0 || settings.force_rebuild != 0 ||
        holds_fewer_records_than_header_says(control)) {
        DataRebuildState state;
        state.file = file;
        if (int16_t status = rebuild_data_file(run, control, state))
            return set_run_status(run, status, file);
        if (int16_t status = finish_data_rebuild(control, state)) {
            // As dat_close leaves a file whose header could not be written.
            dat_abandon(file);
            return set_run_status(run, status, file);
        }
        const int16_t closed = dat_close(file, 0);
        // The keys taken serve the indexes only from a file rebuilt and closed well.
        if (closed == 0 && run.index_rebuild != nullptr) run.index_rebuild->ahead.complete = true;
        return set_run_status(run, closed, file);
    } else {
        std::printf("\n\nNo data file rebuild necessary.");
        run.data_rebuilt = 0;
    }
    return set_run_status(run, dat_close(file, 0), file);
}

namespace {

int16_t rebuild_data_records(MendallRun& run, DataFileControl& control, DataRebuildState& state) {
    uint16_t scanned = 0;
    const uint16_t length = uint16_t(control.record_length);
    // The records the file holds whole, up to the last number a record can have;
    // a cut-off piece after them stays and is overwritten when that record is
    // next allocated. A record that is there but cannot be read is a failure:
    // taking it for the end would drop every record after it from the counts.
    uint32_t next = 0;
    ProgressMarks marks('d');
    // The keys of the file's indexes are taken as the records go by.
    KeysAhead* ahead = start_keys_ahead(run, state.file, control);
    const int16_t status = scan_records(
        run.scan_buffer, control.handle, control.record_length, uint32_t(control.last_record) + 1,
        MAX_RECORD_NUMBER, &next, [&](uint16_t r, const uint8_t* record) -> int16_t {
            if (record[0] == DELETED_MARK) {
                // Relinked in ascending order: the highest ends up at the head.
                state.released.push_back(r);
                const std::size_t at = state.released_bytes.size();
                state.released_bytes.insert(state.released_bytes.end(), record, record + length);
                // The link takes bytes 1 and 2; a record of 1 or 2 bytes keeps what fits.
                uint8_t link[2];
                put_u16(link, control.free_head);
                std::memcpy(state.released_bytes.data() + at + 1, link,
                            std::min<std::size_t>(sizeof link, length - 1u));
                control.free_head = r;
            } else {
                ++control.active_records;
            }
            note_zero_tail(state, r, record, length);
            if (ahead != nullptr) ahead->take_from(r, record);
            ++scanned;
            if (scanned % PROGRESS_INTERVAL == 0) marks.add();
            return 0;
        });
    marks.flush();
    if (status != 0) return status;
    control.last_record = uint16_t(next - 1);
    release_zero_tail(control, state, next);
    if (ahead != nullptr) {
        // The zero tail is released: its records carry no key.
        if (state.zero_tail_from != 0)
            for (KeysAhead::Index& index : *ahead)
                index.keys.drop_from(uint16_t(state.zero_tail_from));
        ahead->last_record = control.last_record;
    }
    // 65535 is the last number a record can have: the file ends there, and bytes
    // after it are out of reach. Stopping (rather than ending the program) lets a
    // full file be repaired instead of staying flagged for every later run.
    if (next - 1 == MAX_RECORD_NUMBER) std::printf("\nExhausted data record numbers.");

    if (state.released.empty()) return 0;
    if (!state.flagged_on_disk) {
        if (int16_t flagged = flag_on_disk(control, state)) return flagged;
    }
    for (std::size_t i = 0; i < state.released.size(); ++i) {
        uint8_t* bytes = state.released_bytes.data() + i * length;
        if (blk_transfer(1, control.handle, state.released[i], length, bytes, 0) != 0)
            return io_status();
        state.records_written = true;
    }
    return 0;
}

}  // namespace
