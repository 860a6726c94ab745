// Data files: fixed-length records after a header area, a free chain threaded
// through released records, and an update flag that marks a file changed since
// it was opened, so that a crash is recognised at the next open.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"
#include "record_manager/repair.h"

namespace {

int16_t lookup(int16_t file, DataFileControl** control) {
    if (file < 0 || file >= rm.data_file_count) return rm_set_io_status(DNUM_ERR);
    DataFileControl* entry = &rm.data_files[file];
    if (entry->open_flag != OPEN_FLAG_OPEN) return rm_set_io_status(DNOPEN_ERR);
    *control = entry;
    return 0;
}

int16_t check_free_entry(int16_t file) {
    if (file < 0 || file >= rm.data_file_count) return rm_set_io_status(DNUM_ERR);
    if (rm.data_files[file].open_flag == OPEN_FLAG_OPEN) return rm_set_io_status(DOPENED_ERR);
    return 0;
}

void decode_header(const uint8_t* bytes, DataFileControl* control) {
    const DataHeaderFields h = decode_data_header(bytes);
    control->signature = h.signature;
    control->record_length = h.record_length;
    control->free_head = h.free_head;
    control->active_records = h.active_records;
    control->last_record = h.last_record;
    control->update_flag = h.update_flag;
}

void encode_header(const DataFileControl* control, uint8_t* bytes) {
    put_u16(bytes + data_header::signature, control->signature);
    put_u16(bytes + data_header::record_length, uint16_t(control->record_length));
    put_u16(bytes + data_header::free_head, control->free_head);
    put_u16(bytes + data_header::active_records, control->active_records);
    put_u16(bytes + data_header::last_record, control->last_record);
    bytes[data_header::update_flag] = control->update_flag;
}

}  // namespace

namespace {

// The number of a control that is an entry of the engine's table, else -1.
int16_t table_number(const DataFileControl* control) {
    if (rm.data_files == nullptr || control < rm.data_files ||
        control >= rm.data_files + rm.data_file_count)
        return -1;
    return int16_t(control - rm.data_files);
}

// A failure of the data file of that control (its header or contents).
int16_t fail_data(int16_t code, const DataFileControl* control, const std::string& detail) {
    Failure failure(code);
    HandleFile file{"", "", FailureFile::none, 0};
    blk_handle_file(control->handle, &file);
    failure.in_file(FailureFile::data_file, table_number(control), file.named).found_as(file.found);
    return rm_fail(failure.with_detail(detail));
}

std::string signature_detail(uint8_t first_byte) {
    char words[120];
    std::snprintf(words, sizeof words,
                  "is not a data file of this record manager: the first byte of its header is "
                  "0x%02X, without the signature bits 0x%02X",
                  unsigned(first_byte), unsigned(DATA_SIGNATURE_BITS));
    return words;
}

}  // namespace

int16_t dat_read_header(DataFileControl* control) {
    if (const int16_t number = table_number(control); number >= 0)
        blk_note_file(control->handle, FailureFile::data_file, number);
    int16_t status = blk_transfer(Transfer::read, control->handle, 0, TRANSFER_BUFFER_SIZE,
                                  rm.transfer_buffer, 0);
    if (status != 0) return status;
    decode_header(rm.transfer_buffer, control);
    return 0;
}

uint16_t dat_encode_header_area(const DataFileControl* control, uint8_t* bytes) {
    uint16_t area =
        uint16_t(uint32_t(control->record_length) * dat_header_records(control->record_length));
    if (area < data_header::size) area = data_header::size;
    std::memset(bytes, 0, area);
    encode_header(control, bytes);
    return area;
}

int16_t dat_write_header(DataFileControl* control) {
    uint16_t area = dat_encode_header_area(control, rm.data_block);
    return blk_transfer(Transfer::write, control->handle, 0, area, rm.data_block, 0);
}

// The flagged header is made durable before the first change it guards, so
// that no change can reach the disk under a header that says "closed properly".
int16_t dat_set_update_flag(DataFileControl* control) {
    if (control->update_flag == UPDATE_FLAG_SET) return 0;
    control->update_flag = UPDATE_FLAG_SET;
    if (int16_t status = dat_write_header(control)) return status;
    return blk_sync(control->handle);
}

// Record numbers 1 .. H-1 lie in the header area: writing them could overwrite
// header fields, so they are refused like record 0.
int16_t dat_check_record(const DataFileControl* control, uint16_t record_no) {
    if (record_no == 0 || record_no < dat_header_records(control->record_length))
        return rm_set_io_status(RECZ_ERR);
    if (record_no > control->last_record) return rm_set_io_status(RECHI_ERR);
    return 0;
}

int16_t dat_open_for_repair(int16_t file, const char* path) {
    if (file < 0 || file >= rm.data_file_count) return rm_set_io_status(DNUM_ERR);
    DataFileControl& control = rm.data_files[file];
    control.handle = blk_open(path);
    if (control.handle < 0) return DOPEN_ERR;
    if (dat_read_header(&control) != 0) {
        const int16_t status = io_status();
        blk_close(control.handle, 0);
        return status;
    }
    control.open_flag = OPEN_FLAG_OPEN;
    control.file_number = file;
    return 0;
}

DataFileControl* dat_repair_control(int16_t file) {
    return file < 0 || file >= rm.data_file_count ? nullptr : &rm.data_files[file];
}

void dat_close_refused(int16_t file) {
    DataFileControl* control = dat_repair_control(file);
    if (control == nullptr) return;
    blk_close(control->handle, 0);
    control->open_flag = OPEN_FLAG_CLOSED;
}

void dat_abandon(int16_t file) {
    if (DataFileControl* control = dat_repair_control(file)) control->open_flag = OPEN_FLAG_CLOSED;
}

int16_t dat_handle(int16_t file) {
    const DataFileControl* control = dat_repair_control(file);
    return control != nullptr && control->open_flag == OPEN_FLAG_OPEN ? control->handle : -1;
}

DataFileControl* dat_control(int16_t file) {
    rm.io_status = 0;
    DataFileControl* control = nullptr;
    if (lookup(file, &control) != 0) return nullptr;
    return control;
}

int16_t dat_create(int16_t file, const char* path, int16_t record_length) {
    rm.io_status = 0;
    if (int16_t status = check_free_entry(file)) return status;
    if (record_length < 3) return rm_set_io_status(RLEN_ERR);

    DataFileControl* control = &rm.data_files[file];
    control->record_length = record_length;
    control->file_number = file;
    control->handle = blk_create(path);
    if (control->handle < 0)
        return rm_fail(rm_open_failure(DCREAT_ERR, FailureFile::data_file, file, path));
    blk_note_file(control->handle, FailureFile::data_file, file);

    control->open_flag = OPEN_FLAG_OPEN;
    control->free_head = 0;
    control->active_records = 0;
    control->last_record = uint16_t(dat_header_records(record_length) - 1);
    control->update_flag = 0;
    control->signature = rm.signature;
    return dat_write_header(control);
}

int16_t dat_open(int16_t file, const char* path, int16_t /*mode*/) {
    rm.io_status = 0;
    if (int16_t status = check_free_entry(file)) return status;

    DataFileControl* control = &rm.data_files[file];
    control->handle = blk_open(path);
    if (control->handle < 0)
        return rm_fail(rm_open_failure(DOPEN_ERR, FailureFile::data_file, file, path));

    int16_t status = dat_read_header(control);
    if (status == 0) {
        if ((rm.transfer_buffer[0] & DATA_SIGNATURE_BITS) != (rm.signature & DATA_SIGNATURE_BITS))
            status = fail_data(DSIG_ERR, control, signature_detail(rm.transfer_buffer[0]));
        else if (control->update_flag != 0)
            status = fail_data(DFLAG_ERR, control, "");
        else if (control->record_length < 3)
            // A damaged header: every record position depends on this length.
            status = fail_data(RLEN_ERR, control,
                               "has the record length " + std::to_string(control->record_length) +
                                   " in its header, below 3");
    }
    if (status != 0) {
        blk_close(control->handle, 0);
        return status;
    }
    control->open_flag = OPEN_FLAG_OPEN;
    control->file_number = file;
    return 0;
}

int16_t dat_close(int16_t file, int16_t mode) {
    rm.io_status = 0;
    DataFileControl* control = nullptr;
    if (int16_t status = lookup(file, &control)) return status;

    control->open_flag = OPEN_FLAG_CLOSED;
    if (control->update_flag != 0) {
        // Records first, then the clean header: each made durable in turn.
        control->update_flag = 0;
        if (int16_t status = blk_sync(control->handle)) return status;
        if (int16_t status = dat_write_header(control)) return status;
        if (int16_t status = blk_sync(control->handle)) return status;
    }
    if (blk_close(control->handle, mode) < 0) return rm_set_io_status(DCLOSE_ERR);
    return 0;
}

uint16_t dat_new_record(int16_t file) {
    rm.io_status = 0;
    DataFileControl* control = nullptr;
    if (lookup(file, &control) != 0) return 0;

    // Counted before anything can fail: a failure leaves the count one high.
    control->active_records = uint16_t(control->active_records + 1);

    uint16_t record_no;
    if (control->free_head == 0) {
        uint16_t next = uint16_t(control->last_record + 1);
        if (next == 0) rm_fatal_in(FATAL_RECORDS_EXHAUSTED, file);
        control->last_record = next;
        record_no = next;
    } else {
        record_no = control->free_head;
        // A released record needs only record_length bytes present, even when
        // that is less than the 128 asked for.
        if (blk_transfer(Transfer::read, control->handle, record_no,
                         uint16_t(control->record_length), rm.transfer_buffer,
                         TRANSFER_BUFFER_SIZE) != 0)
            return 0;
        if (rm.transfer_buffer[0] != DELETED_MARK) {
            rm_set_io_status(NDEL_ERR);
            return 0;
        }
        control->free_head = get_u16(rm.transfer_buffer + 1);
    }
    if (dat_set_update_flag(control) != 0) return 0;
    return record_no;
}

int16_t dat_free_record(int16_t file, uint16_t record_no) {
    rm.io_status = 0;
    DataFileControl* control = nullptr;
    if (int16_t status = lookup(file, &control)) return status;
    if (int16_t status = dat_check_record(control, record_no)) return status;
    if (record_no == control->free_head) return rm_set_io_status(FREED_ERR);

    uint16_t old_head = control->free_head;
    control->free_head = record_no;
    // The flag reaches the disk before the record it guards is changed.
    if (int16_t status = dat_set_update_flag(control)) return status;

    // The whole record is written, so a released record is always present in
    // full on disk, as a later allocation from the chain expects.
    uint16_t length = uint16_t(control->record_length);
    std::memset(rm.data_block, 0, length);
    rm.data_block[0] = DELETED_MARK;
    put_u16(rm.data_block + 1, old_head);
    if (int16_t status =
            blk_transfer(Transfer::write, control->handle, record_no, length, rm.data_block, 0))
        return status;
    control->active_records = uint16_t(control->active_records - 1);
    return 0;
}

int16_t dat_read(int16_t file, uint16_t record_no, void* buffer) {
    rm.io_status = 0;
    DataFileControl* control = nullptr;
    if (int16_t status = lookup(file, &control)) return status;
    if (int16_t status = dat_check_record(control, record_no)) return status;
    if (buffer == nullptr) return rm_set_io_status(NBUF_ERR);
    return blk_transfer(Transfer::read, control->handle, record_no,
                        uint16_t(control->record_length), buffer, 0);
}

int16_t dat_write(int16_t file, uint16_t record_no, const void* buffer) {
    rm.io_status = 0;
    DataFileControl* control = nullptr;
    if (int16_t status = lookup(file, &control)) return status;
    if (int16_t status = dat_check_record(control, record_no)) return status;
    if (int16_t status = dat_set_update_flag(control)) return status;
    if (buffer == nullptr) return rm_set_io_status(NBUF_ERR);
    return blk_transfer(Transfer::write, control->handle, record_no,
                        uint16_t(control->record_length), const_cast<void*>(buffer), 0);
}
