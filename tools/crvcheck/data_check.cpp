// Data file check: header against CRV.P, counters against a recount of the
// records, and the free chain (every member released, no cycle, every released
// record on it). The file is read in pieces; what the index and chain checks
// look at of each record is kept (DataImage).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board/board_records.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "tools/crvcheck/check_model.h"
#include "tools/raw/raw_file.h"

namespace check {
namespace {

using DataHeader = DataHeaderFields;

// The records are read this many bytes at a time (whole records, at least one).
constexpr std::size_t READ_PIECE_BYTES = 256 * 1024;

bool all_zero(const uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Reads records image.first_record to through (whole records of the file, with
// zero bytes where it ends first) piece by piece through buffer and keeps what
// the checks need of each (see DataImage). tail_from becomes one past the last
// record after zero_after that holds a byte other than zero (zero_after + 1 when
// none does). False when the file cannot be read.
bool read_records(const raw::RawFile& f, int file, const raw::DataGroup& group, uint32_t through,
                  uint32_t zero_after, DataImage& image, uint64_t& tail_from,
                  std::vector<uint8_t>& buffer) {
    const std::size_t length = std::size_t(group.record_length);
    const std::size_t records = std::size_t(through) + 1;
    constexpr std::size_t NUMBER_BYTES = 4, LINK_BYTES = 2;
    const bool message_headers =
        file == MESSAGE_DATA && length >= message_header::first_text + LINK_BYTES;
    image.heads.assign(records * DataImage::HEAD_BYTES, 0);
    if (message_headers) image.message_fields.assign(records * DataImage::MESSAGE_FIELD_BYTES, 0);
    image.keys.resize(group.indexes.size());
    for (std::size_t k = 0; k < group.indexes.size(); ++k)
        size_record_keys(group.indexes[k], through, image.keys[k]);
    tail_from = uint64_t(zero_after) + 1;

    const std::size_t per_piece = std::max<std::size_t>(1, READ_PIECE_BYTES / length);
    // The bytes after a piece's last record complete its head when a record is
    // shorter than the head.
    if (buffer.size() < per_piece * length + DataImage::HEAD_BYTES)
        buffer.resize(per_piece * length + DataImage::HEAD_BYTES);
    for (uint32_t first = image.first_record; first <= through;) {
        const uint32_t last =
            uint32_t(std::min<uint64_t>(through, uint64_t(first) + per_piece - 1));
        const uint64_t at = uint64_t(first) * length;
        const std::size_t wanted = std::size_t(last - first + 1) * length + DataImage::HEAD_BYTES;
        const std::size_t present =
            at >= f.size() ? 0 : std::size_t(std::min<uint64_t>(wanted, f.size() - at));
        if (present > 0 && !f.read(at, present, buffer.data())) return false;
        std::fill(buffer.begin() + std::ptrdiff_t(present), buffer.begin() + std::ptrdiff_t(wanted),
                  uint8_t(0));
        for (uint32_t r = first; r <= last; ++r) {
            const uint8_t* p = buffer.data() + std::size_t(r - first) * length;
            std::memcpy(image.heads.data() + std::size_t(r) * DataImage::HEAD_BYTES, p,
                        DataImage::HEAD_BYTES);
            if (message_headers) {
                uint8_t* m =
                    image.message_fields.data() + std::size_t(r) * DataImage::MESSAGE_FIELD_BYTES;
                std::memcpy(m + DataImage::MESSAGE_NUMBER_AT, p + message_header::msg_number,
                            NUMBER_BYTES);
                std::memcpy(m + DataImage::FIRST_TEXT_AT, p + message_header::first_text,
                            LINK_BYTES);
            }
            for (std::size_t k = 0; k < group.indexes.size(); ++k)
                take_record_key(group.indexes[k], p, r, image.keys[k]);
            if (r > zero_after && !all_zero(p, length)) tail_from = uint64_t(r) + 1;
        }
        first = last + 1;
    }
    return true;
}

// last_record against the whole records the file holds (the image holds every
// one of them; tail_from is one past the last of them after last_record that is
// not all zero bytes); the record-level checks look at the records up to
// image.last_record. Returns the last record before an all-zero tail when records
// lie beyond last_record (MENDALL's rebuild takes them in), else 0.
uint32_t check_last_record(const DataHeader& h, const DataImage& image, uint32_t file_last,
                           uint64_t tail_from, Repair repair, FileReport& report) {
    if (h.last_record < image.first_record - 1) {
        report.add("last_record",
                   "last_record " + num(h.last_record) +
                       " lies inside the header area (records 0 to " + num(image.first_record - 1) +
                       ")",
                   repair);
    } else if (h.last_record > file_last) {
        report.add("last_record",
                   "last_record " + num(h.last_record) +
                       " lies beyond the end of the file (last whole record " +
                       num(long(file_last)) + ")",
                   repair);
    } else if (h.last_record < file_last) {
        // All-zero records at the end of the file, after last_record: a crash left
        // the file extended before the records reached it. MENDALL's rebuild
        // releases them instead of counting them in use.
        if (tail_from > uint64_t(h.last_record) + 1)
            report.add("last_record",
                       "records " + num(h.last_record + 1) + " to " + num(long(tail_from - 1)) +
                           " lie beyond last_record " + num(h.last_record),
                       repair);
        if (tail_from <= file_last)
            report.add("zero_tail",
                       "records " + num(long(tail_from)) + " to " + num(long(file_last)) +
                           " at the end of the file are all zero bytes (a crash extended the "
                           "file); " +
                           (repair == Repair::plain ? "mendall -G:Y -F:N -L:N"
                                                    : "mendall -G:Y -F:Y -L:N") +
                           " releases them",
                       repair);
        return uint32_t(tail_from - 1);
    }
    return 0;
}

void check_active_count(const DataHeader& h, const DataImage& image, Repair repair,
                        FileReport& report, long& live_count, long& released_count) {
    live_count = released_count = 0;
    for (uint32_t r = image.first_record; r <= image.last_record; ++r) {
        if (image.mark(r) == DELETED_MARK)
            ++released_count;
        else
            ++live_count;
    }
    if (live_count != h.active_records)
        report.add("active_records",
                   "active_records is " + num(h.active_records) + ", the file holds " +
                       num(live_count) + " records in use",
                   repair);
}

// Walks the chain from free_head; every step marks a record, so the walk ends
// after at most one pass over the file.
void check_free_chain(const DataHeader& h, const DataImage& image, Repair repair,
                      FileReport& report) {
    std::vector<uint8_t> on_chain(std::size_t(image.last_record) + 1, 0);
    uint32_t r = h.free_head;
    uint32_t previous = 0;
    const auto from = [&] {
        return previous == 0 ? std::string("free_head") : "released record " + num(previous);
    };
    while (r != 0) {
        if (!image.in_range(r)) {
            report.add("free_chain_range",
                       "free chain: " + from() + " points to record " + num(r) +
                           ", which is not a record of the file",
                       repair);
            break;
        }
        if (on_chain[r]) {
            report.add("free_chain_cycle",
                       "free chain runs in a circle: " + from() + " leads back to record " + num(r),
                       repair);
            break;
        }
        on_chain[r] = 1;
        const uint8_t* rec = image.head(r);
        if (rec[0] != DELETED_MARK) {
            report.add("free_chain_mark",
                       "free chain: record " + num(r) +
                           " is on the chain but not marked released (byte 0 is " + num(rec[0]) +
                           ")",
                       repair);
            break;
        }
        previous = r;
        r = get_u16(rec + 1);
    }
    for (uint32_t q = image.first_record; q <= image.last_record; ++q)
        if (image.mark(q) == DELETED_MARK && !on_chain[q])
            report.add("free_chain_missing",
                       "released record " + num(q) + " is not on the free chain", repair);
}

}  // namespace

FileReport check_data_file(const std::string& dir, int file, const raw::DataGroup& group,
                           DataImage& image, std::vector<uint8_t>& buffer) {
    FileReport report;
    report.name = group.path;
    report.kind = "data";
    report.number = file;
    image = DataImage{};

    raw::RawFile f;
    raw::OpenResult opened = f.open_in(dir, group.path);
    if (opened == raw::OpenResult::missing) {
        if (const std::string directory = missing_directory_of_last_open(); !directory.empty()) {
            report.add("missing",
                       "the data file does not exist, nor does the directory " + directory +
                           " that CRV.P puts it in: MENDALL cannot create it there (make the "
                           "directory, or correct CRV.P)",
                       Repair::none);
            return report;
        }
        report.add("missing",
                   "the data file does not exist; MENDALL asks whether to create it empty (yes "
                   "makes it with no records and empties its indexes; no stops the run there)",
                   Repair::operator_answer);
        // Its indexes are rebuilt from the new, empty file.
        image.rebuild_due = true;
        if (file == TEXT_DATA)
            report.add("missing_texts",
                       "every message's text is lost with it; the link check then deletes the "
                       "messages",
                       Repair::links);
        return report;
    }
    if (opened != raw::OpenResult::ok) {
        report.unreadable = true;
        report.add("unreadable",
                   "the data file cannot be read: " +
                       platform::describe_open_failure(platform::last_open_failure()),
                   Repair::none);
        return report;
    }
    uint8_t head[HEADER_BLOCK_SIZE];
    if (!f.read(0, HEADER_BLOCK_SIZE, head)) {
        report.add(
            "short_header",
            "the file is " + num(long(f.size())) + " bytes, too short for its 128-byte header",
            Repair::none);
        return report;
    }
    DataHeader h = decode_data_header(head);
    bool flagged = h.update_flag != 0;
    // The whole word, as MENDALL tests it: a test of two bits would take any text
    // that begins with "1" for a data file. Nothing else of such a file means
    // anything until the operator has said it is the set's.
    if (h.signature != ENGINE_SIGNATURE) {
        report.add("signature",
                   "signature " + hex16(h.signature) + " is not this record manager's " +
                       hex16(ENGINE_SIGNATURE) +
                       ": the file may be no data file; MENDALL asks before it rewrites it, also "
                       "under -F:Y (answer yes only if it is this set's data file)",
                   Repair::operator_answer);
        return report;
    }
    if (flagged)
        report.add("update_flag",
                   "update flag is " + num(h.update_flag) + ": the file was changed and not closed",
                   Repair::plain);
    if (h.record_length != group.record_length) {
        report.add("record_length",
                   "record length is " + num(h.record_length) + " in the header, " +
                       num(group.record_length) + " in CRV.P; MENDALL asks which to use",
                   Repair::operator_answer);
        report.figures.push_back({"record_length", h.record_length});
        return report;
    }

    // A file cut short of the records its header counts is rebuilt by MENDALL
    // unasked, and so are the indexes of the data file then.
    const bool cut_short = f.size() < (uint64_t(h.last_record) + 1) * uint64_t(group.record_length);
    image.rebuild_due = flagged || cut_short;
    Repair repair = image.rebuild_due ? Repair::plain : Repair::forced;
    image.record_length = group.record_length;
    image.first_record = dat_header_records(group.record_length);
    const uint32_t examined =
        dat_examined_last_record(h.last_record, f.size(), group.record_length);
    const uint32_t file_last = dat_file_last_record(f.size(), group.record_length);
    // Only a last_record within the file's records has a tail of records after it.
    const uint32_t zero_after =
        h.last_record < image.first_record - 1 ? file_last : uint32_t(h.last_record);
    uint64_t tail_from = 0;
    if (!read_records(f, file, group, file_last, zero_after, image, tail_from, buffer)) {
        report.unreadable = true;
        report.add("unreadable", "the data file cannot be read", Repair::none);
        return report;
    }
    const uint32_t taken_in = check_last_record(h, image, file_last, tail_from, repair, report);
    image.last_record = examined;
    image.rebuilt_last_record = std::max(image.last_record, taken_in);
    image.usable = true;

    long live = 0, released = 0;
    check_active_count(h, image, repair, report, live, released);
    check_free_chain(h, image, repair, report);
    report.figures.push_back({"active_records", h.active_records});
    report.figures.push_back({"records_in_use", live});
    report.figures.push_back({"released_records", released});
    report.figures.push_back({"last_record", h.last_record});
    return report;
}

std::string missing_directory_of_last_open() {
    const std::string& tried = platform::last_open_failure().resolved;
    const std::size_t slash = tried.find_last_of('/');
    if (tried.empty() || slash == std::string::npos || slash == 0) return "";
    const std::string directory = tried.substr(0, slash);
    return platform::followed_path_kind(directory) == platform::PathKind::directory ? ""
                                                                                    : directory;
}

// Four digits, the prefix and the ending zero take 7 of the 8 bytes. The mask keeps it to four
// digits: 0x12345 gives 0x2345.
std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

}  // namespace check
