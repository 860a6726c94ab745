// Data file examination and rebuild: opens a data file without the checks that
// would refuse a damaged one, reconciles its header with CRV.P, and when needed
// recounts its records and rebuilds its free chain in place from the deleted marks.
#include <cstdio>

#include "mendall/mendall.h"
#include "record_manager/engine.h"

namespace {

constexpr uint16_t PROGRESS_INTERVAL = 128;

// A record length that cannot be read into the record buffer, or that makes the
// header area and the record positions meaningless.
bool record_length_usable(int16_t record_length) {
    return record_length > 0 && record_length <= RECORD_BUFFER_SIZE;
}

bool version_compatible(const DataFileControl& control) {
    return (uint8_t(control.signature & 0xFF) & DATA_SIGNATURE_BITS) ==
           (ENGINE_SIGNATURE & DATA_SIGNATURE_BITS);
}

// Asked when the header was written by another version; yes forces every later file.
int16_t ask_about_version(DataFileControl& control, MendallSettings& settings) {
    if (settings.force_rebuild != 0 || version_compatible(control)) return 0;
    std::printf("\nData file version incompatibility detected:");
    std::printf("\n\tDo you wish to continue? If so, data file and ");
    std::printf("\n\tindex files must be rebuilt. (Y/N)? ");
    if (!ask_yes_no()) return DSIG_ERR;
    settings.force_rebuild = 1;
    return 0;
}

void close_refused_file(DataFileControl& control) {
    blk_close(control.handle, 0);
    control.open_flag = OPEN_FLAG_CLOSED;
}

// True when the file is long enough to hold record r whole (or its length is unknown).
bool file_holds_record(const DataFileControl& control, uint16_t r) {
    const int32_t length = blk_length(control.handle);
    return length < 0 || int64_t(length) >= (int64_t(r) + 1) * control.record_length;
}

// Marks the file damaged on disk first, so that a rebuild cut short is redone.
int16_t rebuild_data_file(DataFileControl& control) {
    std::printf("\n\nRebuilding data file.\n");
    control.signature = ENGINE_SIGNATURE;
    mend.data_rebuilt = 1;
    control.update_flag = UPDATE_FLAG_SET;
    // Flagged on disk before the first released record is rewritten.
    if (dat_write_header(&control) != 0) return io_status();
    if (blk_sync(control.handle) != 0) return io_status();

    control.free_head = 0;
    control.active_records = 0;
    control.last_record = uint16_t(dat_header_records(control.record_length) - 1);
    if (rebuild_data_records(control) != 0) return io_status();
    std::printf("\nData file rebuild complete (%ld active records).", long(control.active_records));
    return 0;
}

}  // namespace

int16_t examine_data_file(int16_t file, const char* path, int16_t record_length,
                          MendallSettings& settings) {
    std::printf("\n\nExamining data file %s.", path);
    rm_set_io_status(0);
    DataFileControl& control = rm.data_files[file];

    control.handle = blk_open(path);
    if (control.handle < 0) return set_run_status(DOPEN_ERR, file);
    if (dat_read_header(&control) != 0) {
        const int16_t status = io_status();
        blk_close(control.handle, 0);
        return set_run_status(status, file);
    }
    control.open_flag = OPEN_FLAG_OPEN;
    control.file_number = file;

    if (ask_about_version(control, settings) != 0) return set_run_status(DSIG_ERR, file);

    if (control.update_flag != 0) {
        std::printf("\nData File is corrupt (flag = %d).", int(int8_t(control.update_flag)));
    }
    if (reconcile_word(control.record_length, record_length, "data record length") == 0) {
        settings.force_rebuild = 1;
    }
    if (!record_length_usable(control.record_length)) {
        close_refused_file(control);
        return set_run_status(PFRECLEN_ERR, file);
    }

    if (control.update_flag != 0 || settings.force_rebuild != 0) {
        const int16_t status = rebuild_data_file(control);
        if (status != 0) return set_run_status(status, file);
    } else {
        std::printf("\n\nNo data file rebuild necessary.");
        mend.data_rebuilt = 0;
    }
    return set_run_status(dat_close(file, 0), file);
}

int16_t rebuild_data_records(DataFileControl& control) {
    uint16_t r = uint16_t(control.last_record + 1);
    uint16_t scanned = 0;
    const uint16_t length = uint16_t(control.record_length);
    for (;;) {
        // The first record that the file does not hold whole ends it; a cut-off
        // piece after it stays and is overwritten when that record is next
        // allocated. A record that is there but cannot be read is a failure: taking
        // it for the end would drop every record after it from the counts.
        if (blk_transfer(0, control.handle, r, length, mend.record_buffer, 0) != 0) {
            if (io_status() != READ_ERR || file_holds_record(control, r)) return io_status();
            control.last_record = uint16_t(r - 1);
            return 0;
        }
        if (mend.record_buffer[0] == DELETED_MARK) {
            put_u16(mend.record_buffer + 1, control.free_head);
            control.free_head = r;
            if (blk_transfer(1, control.handle, r, length, mend.record_buffer, 0) != 0) {
                return io_status();
            }
        } else {
            ++control.active_records;
        }
        ++scanned;
        if (scanned % PROGRESS_INTERVAL == 0) std::printf("d");
        // 65535 is the last number a record can have: the file ends there, and bytes
        // after it are out of reach. Stopping (rather than ending the program) lets
        // a full file be repaired instead of staying flagged for every later run.
        if (r == 65535) {
            std::printf("\nExhausted data record numbers.");
            control.last_record = r;
            return 0;
        }
        ++r;
    }
}
