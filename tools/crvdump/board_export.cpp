// Export of a 4.20 data set: the data files named by CRV.P are read raw, their
// live records walked in record-number order and decoded field by field.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_layout.h"
#include "board/board_records.h"
#include "platform/code_page.h"
#include "platform/open_failure.h"
#include "platform/parallel.h"
#include "record_manager/format.h"
#include "tools/crvdump/export.h"
#include "tools/crvdump/message_text.h"
#include "tools/raw/param_file.h"
#include "tools/raw/raw_file.h"
#include "tools/raw/text_encoding.h"

namespace dump {
namespace {

// One data file's live records, read whole.
struct DataFile {
    // The path as CRV.P gives it, also used in warnings.
    std::string name;
    int record_length = 0;
    // The first number after the records that the file's header occupies.
    uint32_t first_record = 0;
    // Inclusive. It is below first_record when the file holds no data records, and the export
    // loops then do not run.
    uint32_t last_record = 0;
    // Starts at record 0, header included, so a record number converts to an offset without a
    // correction.
    std::vector<uint8_t> bytes;
    // Does no range check: r must not exceed last_record, for which load_data_file sizes the
    // buffer. With a record length of 100, record 3 starts at byte 300.
    const uint8_t* record(uint32_t r) const {
        return bytes.data() + std::size_t(r) * record_length;
    }
};

bool load_data_file(const std::string& dir, const raw::ParamSet& set, int number, int record_length,
                    DataFile& out) {
    if (int(set.data_files.size()) <= number) {
        warn(BoardLayoutFault{int16_t(number), "", 0, true, false}.message());
        return false;
    }
    out.name = set.data_files[number].path;
    raw::RawFile f;
    uint8_t head[HEADER_BLOCK_SIZE];
    if (f.open_in(dir, out.name) != raw::OpenResult::ok) {
        warn("cannot read " + platform::open_failure_text(platform::last_open_failure()));
        return false;
    }
    if (!f.read(0, sizeof head, head)) {
        warn("cannot read " + out.name);
        return false;
    }
    const DataHeaderFields header = decode_data_header(head);
    if (const BoardLayoutFault fault =
            board_record_length_fault(int16_t(number), out.name, header.record_length)) {
        warn(fault.message());
        return false;
    }
    if (header.update_flag != 0)
        warn(out.name + " was changed and not closed; run crvcheck before trusting this export");
    raw::DataRecords records;
    if (!raw::load_data_records(f, record_length, header.last_record, raw::RecordsWanted::examined,
                                records)) {
        warn("cannot read " + out.name);
        return false;
    }
    out.record_length = records.record_length;
    out.first_record = records.first_record;
    out.last_record = records.last_record;
    out.bytes = std::move(records.bytes);
    return true;
}

// A deleted record keeps its place in the file and is known by its first byte, so every export
// loop has to ask this before decoding.
bool live(const DataFile& d, uint32_t r) {
    return d.record(r)[0] != DELETED_MARK;
}

void write_flag_names(RowWriter& out, uint16_t flags, const FlagNames& names) {
    std::string_view set[16];
    std::size_t count = 0;
    for (const auto& [mask, name] : names)
        if ((flags & mask) && count < 16) set[count++] = name;
    out.utf8_list(set, count, '|');
}

void write_date(RowWriter& out, uint16_t date) {
    char iso[40];
    if (iso_date(date, iso, sizeof iso))
        out.utf8_text(iso);
    else
        out.number(date);
}

void write_hex(RowWriter& out, const uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    char text[2 * 64];
    std::size_t n = 0;
    for (std::size_t i = 0; i < size && n + 2 <= sizeof text; ++i) {
        text[n++] = digits[bytes[i] >> 4];
        text[n++] = digits[bytes[i] & 0xF];
    }
    out.utf8_text(std::string_view(text, n));
}

const FlagNames USER_FLAGS = {
    {USER_FLAG_15, "USER_FLAG_15"}, {USER_FLAG_14, "USER_FLAG_14"}, {USER_FLAG_13, "USER_FLAG_13"}};
const FlagNames MESSAGE_FLAGS = {
    {MSG_FLAG_13, "MSG_FLAG_13"}, {MSG_FLAG_12, "MSG_FLAG_12"}, {MSG_FLAG_11, "MSG_FLAG_11"}};
const FlagNames FILE_FLAGS = {{FILE_BINARY, "FILE_BINARY"}, {FILE_AVAILABLE, "FILE_AVAILABLE"}};

// Records are made into rows this many at a time by one thread; a round makes
// as many such runs at once as there are threads, and the rows then go out in
// record order.
constexpr uint32_t RECORDS_PER_RUN = 1024;
constexpr uint64_t THREADED_EXPORT = 8 * RECORDS_PER_RUN;

// The rows of one run of records, made apart from the output: the rows (held by
// a writer that writes nothing), where each ends, and the warnings, each with
// the number of rows before it.
struct RowRun {
    RowRun(Format format, const std::vector<std::string>& columns)
        : rows(format, columns, nullptr) {}
    RowWriter rows;
    std::vector<std::size_t> ends;
    std::vector<std::pair<std::size_t, std::string>> warnings;

    void clear() {
        rows.clear_held();
        ends.clear();
        warnings.clear();
    }
    void end_row() {
        rows.end_row();
        ends.push_back(rows.held().size());
    }
    void warn(std::string text) { warnings.emplace_back(ends.size(), std::move(text)); }
    // The rows into out in their order, each warning said before its row: as
    // out would have been given them row by row.
    void pass_to(RowWriter& out) const {
        const std::string_view held = rows.held();
        std::size_t warning = 0, start = 0;
        for (std::size_t row = 0; row < ends.size(); ++row) {
            for (; warning < warnings.size() && warnings[warning].first == row; ++warning)
                dump::warn(warnings[warning].second);
            out.row_bytes(held.substr(start, ends[row] - start));
            start = ends[row];
        }
        for (; warning < warnings.size(); ++warning) dump::warn(warnings[warning].second);
    }
};

// Makes a row of every live record of d with make_row(run, r), in runs on up to
// platform::parallel_width() threads, and passes the rows to out in record order;
// after each round, take_run(run) for each run in that order. The output, its
// blocks and the warnings among the rows are those of one thread making every
// row (CRV_THREADS=1 makes them all on this thread).
template <class Run, class MakeRow, class TakeRun>
void make_rows(const DataFile& d, RowWriter& out, const std::vector<std::unique_ptr<Run>>& runs,
               const MakeRow& make_row, const TakeRun& take_run) {
    const std::size_t lanes = runs.size();
    const uint64_t per_round = uint64_t(lanes) * RECORDS_PER_RUN;
    for (uint64_t round = d.first_record; round <= d.last_record; round += per_round) {
        // Only as many runs as this round has records for.
        const std::size_t used =
            std::size_t(std::min<uint64_t>(lanes, (d.last_record - round) / RECORDS_PER_RUN + 1));
        platform::run_parallel(used, [&](std::size_t i) {
            Run& run = *runs[i];
            run.clear();
            const uint64_t from = round + uint64_t(i) * RECORDS_PER_RUN;
            const uint64_t to = std::min<uint64_t>(d.last_record, from + RECORDS_PER_RUN - 1);
            for (uint64_t r = from; r <= to; ++r)
                if (live(d, uint32_t(r))) make_row(run, uint32_t(r));
        });
        for (std::size_t i = 0; i < used; ++i) {
            runs[i]->pass_to(out);
            take_run(*runs[i]);
        }
    }
}

// A run of each thread's that makes d's rows. Starting threads and their runs'
// buffers costs about a millisecond here: a file of fewer records than
// THREADED_EXPORT is made by one run, on this thread alone.
template <class Run, class... Arguments>
std::vector<std::unique_ptr<Run>> runs_of(const DataFile& d, const Arguments&... arguments) {
    const uint64_t records =
        d.last_record >= d.first_record ? uint64_t(d.last_record) - d.first_record + 1 : 0;
    const unsigned lanes = records >= THREADED_EXPORT ? platform::parallel_width() : 1;
    std::vector<std::unique_ptr<Run>> runs;
    for (unsigned i = 0; i < lanes; ++i) runs.push_back(std::make_unique<Run>(arguments...));
    return runs;
}

const std::vector<std::string> USER_COLUMNS = {
    "record",      "flags",       "flag_names",  "name_key",    "user_text_a",
    "user_text_b", "user_word_a", "user_word_b", "user_word_c", "user_word_d",
    "user_long",   "user_word_e", "user_word_f", "user_words",  "user_byte_a",
    "user_bytes",  "user_byte_b", "user_byte_c", "user_byte_d"};

int export_users(const DataFile& d, Format format) {
    RowWriter out(format, USER_COLUMNS, stdout);
    const auto row = [&d](RowRun& run, uint32_t r) {
        RowWriter& w = run.rows;
        const uint8_t* p = d.record(r);
        UserRecord u = decode_user_record(p);
        w.begin_row();
        w.number(r);
        w.number(u.flags);
        write_flag_names(w, u.flags, USER_FLAGS);
        w.board_text(p + user_record::name_key, user_record::name_key_width);
        w.board_text(p + user_record::user_text_a, user_record::user_text_a_width);
        w.board_text(p + user_record::user_text_b, user_record::user_text_b_width);
        w.number(u.user_word_a);
        w.number(u.user_word_b);
        w.number(u.user_word_c);
        w.number(u.user_word_d);
        w.number(u.user_long);
        w.number(u.user_word_e);
        w.number(u.user_word_f);
        w.numbers(u.user_words, user_record::user_words_count);
        w.number(u.user_byte_a);
        w.numbers(u.user_bytes, user_record::user_bytes_count);
        w.number(u.user_byte_b);
        w.number(u.user_byte_c);
        w.number(u.user_byte_d);
        run.end_row();
    };
    make_rows(d, out, runs_of<RowRun>(d, format, USER_COLUMNS), row, [](const RowRun&) {});
    return EXPORT_OK;
}

const std::vector<std::string> MESSAGE_COLUMNS = {
    "record",      "flags",      "flag_names", "msg_number",    "msg_byte",
    "msg_text_a",  "msg_text_b", "msg_text_c", "first_text",    "msg_word",
    "msg_minutes", "msg_long",   "msg_block",  "text_complete", "text_lines"};

// A run of message rows, with its own chain walker (its marks of pieces taken).
struct MessageRun : RowRun {
    MessageRun(Format format, const TextFileImage& texts)
        : RowRun(format, MESSAGE_COLUMNS), chains(texts) {}
    ChainGatherer chains;
    ChainText chain;
    std::vector<ByteSpan> lines;
    bool partly = false;
    // Texts whose chain is whole but which end without the final empty line.
    uint32_t cut_texts = 0;
    uint32_t first_cut = 0;

    void clear() {
        RowRun::clear();
        partly = false;
        cut_texts = first_cut = 0;
    }
};

int export_messages(const DataFile& d, DataFile& t, Format format) {
    RowWriter out(format, MESSAGE_COLUMNS, stdout);
    const TextFileImage texts{t.record_length, t.first_record, t.last_record, std::move(t.bytes)};
    const auto row = [&d](MessageRun& run, uint32_t r) {
        RowWriter& w = run.rows;
        const uint8_t* p = d.record(r);
        MessageHeader m = decode_message_header(p);
        run.chains.gather(m.first_text, run.chain);
        const ChainText& chain = run.chain;
        const bool text_complete =
            split_line_spans(chain.bytes.data(), chain.bytes.size(), run.lines);
        bool complete = chain.complete && text_complete;
        if (!chain.complete) {
            run.warn("message #" + std::to_string(m.msg_number) + " (record " + std::to_string(r) +
                     "): " + chain.problem);
            run.partly = true;
        } else if (!text_complete && run.cut_texts++ == 0) {
            run.first_cut = r;
        }
        w.begin_row();
        w.number(r);
        w.number(m.flags);
        write_flag_names(w, m.flags, MESSAGE_FLAGS);
        w.number(m.msg_number);
        w.number(m.msg_byte);
        w.board_text(p + message_header::msg_text_a, message_header::msg_text_width);
        w.board_text(p + message_header::msg_text_b, message_header::msg_text_width);
        w.board_text(p + message_header::msg_text_c, message_header::msg_text_width);
        w.number(m.first_text);
        w.number(m.msg_word);
        w.number(m.msg_minutes);
        w.number(m.msg_long);
        write_hex(w, m.msg_block, message_header::msg_block_width);
        w.boolean(complete);
        w.board_lines(chain.bytes.data(), run.lines);
        run.end_row();
    };
    int result = EXPORT_OK;
    // Texts whose chain is whole but which end without the final empty line: what
    // MENDALL's link check leaves of a message it cuts at a bad link. They are
    // exported as they stand, said once at the end; only a broken chain is damage.
    uint32_t cut_texts = 0;
    uint32_t first_cut = 0;
    make_rows(d, out, runs_of<MessageRun>(d, format, texts), row, [&](const MessageRun& run) {
        if (run.partly) result = EXPORT_PARTLY;
        if (run.cut_texts != 0 && cut_texts == 0) first_cut = run.first_cut;
        cut_texts += run.cut_texts;
    });
    if (cut_texts != 0)
        warn(std::to_string(cut_texts) +
             (cut_texts == 1 ? " message text ends" : " message texts end") +
             " without the final empty line, the first in record " + std::to_string(first_cut) +
             ": exported as " + (cut_texts == 1 ? "it stands" : "they stand") +
             " with text_complete false (a text the link check of mendall cut short)");
    return result;
}

const std::vector<std::string> FILE_COLUMNS = {
    "record",      "flags",     "flag_names", "key_name",  "upload_date", "area",
    "entry_class", "use_count", "size",       "file_name", "uploader",    "description"};

int export_files(const DataFile& d, Format format) {
    RowWriter out(format, FILE_COLUMNS, stdout);
    const auto row = [&d](RowRun& run, uint32_t r) {
        RowWriter& w = run.rows;
        const uint8_t* p = d.record(r);
        FileAreaRecord f = decode_file_area_record(p);
        w.begin_row();
        w.number(r);
        w.number(f.flags);
        write_flag_names(w, f.flags, FILE_FLAGS);
        w.board_text(p + file_area::key_name, file_area::key_name_width);
        write_date(w, f.upload_date);
        w.number(f.area);
        w.number(f.entry_class);
        w.number(f.use_count);
        w.number(f.size);
        w.board_text(p + file_area::file_name, file_area::file_name_width);
        w.board_text(p + file_area::uploader, file_area::uploader_width);
        w.board_text(p + file_area::description, file_area::description_width);
        run.end_row();
    };
    make_rows(d, out, runs_of<RowRun>(d, format, FILE_COLUMNS), row, [](const RowRun&) {});
    return EXPORT_OK;
}

const std::vector<std::string> CALLER_COLUMNS = {"record",      "caller_long",   "caller_name",
                                                 "access_text", "caller_byte_a", "caller_byte_b",
                                                 "caller_date", "caller_word_a", "caller_word_b"};

int export_callers(const DataFile& d, Format format) {
    RowWriter out(format, CALLER_COLUMNS, stdout);
    const auto row = [&d](RowRun& run, uint32_t r) {
        RowWriter& w = run.rows;
        const uint8_t* p = d.record(r);
        CallerRecord c = decode_caller_record(p);
        w.begin_row();
        w.number(r);
        w.number(c.caller_long);
        w.board_text(p + caller_record::caller_name, caller_record::caller_name_width);
        w.board_text(p + caller_record::access_text, caller_record::access_text_width);
        w.number(c.caller_byte_a);
        w.number(c.caller_byte_b);
        write_date(w, c.caller_date);
        w.number(c.caller_word_a);
        w.number(c.caller_word_b);
        run.end_row();
    };
    make_rows(d, out, runs_of<RowRun>(d, format, CALLER_COLUMNS), row, [](const RowRun&) {});
    return EXPORT_OK;
}

}  // namespace

int export_board(Kind kind, const std::string& dir, Format format) {
    // Only the data files are read: a fault in CRV.P's key definitions, which
    // the programs refuse the set for, is said and leaves the export as it is.
    raw::ParamSet set;
    std::string error, key_fault;
    if (!raw::read_data_files(dir, set, error, key_fault)) {
        warn(error);
        return EXPORT_FAILED;
    }
    if (!key_fault.empty())
        warn(key_fault + "; crvdump reads only the data files and exports them all the same");
    DataFile data, texts;
    switch (kind) {
        case Kind::users:
            if (!load_data_file(dir, set, USER_DATA, USER_RECORD_LENGTH, data))
                return EXPORT_FAILED;
            return export_users(data, format);
        case Kind::messages:
            if (!load_data_file(dir, set, MESSAGE_DATA, MESSAGE_RECORD_LENGTH, data) ||
                !load_data_file(dir, set, TEXT_DATA, TEXT_RECORD_LENGTH, texts))
                return EXPORT_FAILED;
            return export_messages(data, texts, format);
        case Kind::files:
            if (!load_data_file(dir, set, FILE_AREA_DATA, FILE_AREA_RECORD_LENGTH, data))
                return EXPORT_FAILED;
            return export_files(data, format);
        case Kind::callers:
            if (!load_data_file(dir, set, CALLER_DATA, CALLER_RECORD_LENGTH, data))
                return EXPORT_FAILED;
            return export_callers(data, format);
    }
    return EXPORT_FAILED;
}

Value text_value(const uint8_t* field, std::size_t width) {
    return Value::str(platform::cp437_to_utf8(raw::field_text(field, width)));
}

bool iso_date(uint16_t date, char* iso, std::size_t size) {
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    CalendarDate c = board_date_parts(date);
    bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
    bool valid = c.month >= 1 && c.month <= 12 && c.day >= 1 &&
                 c.day <= month_days[c.month >= 1 && c.month <= 12 ? c.month - 1 : 0] +
                              (c.month == 2 && leap ? 1 : 0);
    if (!valid) return false;
    std::snprintf(iso, size, "%04d-%02d-%02d", c.year, c.month, c.day);
    return true;
}

Value date_value(uint16_t date) {
    char iso[40];
    if (!iso_date(date, iso, sizeof iso)) return Value::of(date);
    return Value::str(iso);
}

// Bits without a name are left out here, but they remain visible in the numeric flags column that
// the exports write beside this one. No named bit set gives an empty list.
Value flag_names(uint16_t flags, const FlagNames& names) {
    std::vector<std::string> set;
    for (const auto& [mask, name] : names)
        if (flags & mask) set.push_back(name);
    return Value::list(set, '|');
}

// Two lower-case digits per byte with leading zeros, so the length is always twice the size: bytes
// 10 and 255 give "0aff".
Value hex_value(const uint8_t* bytes, std::size_t size) {
    std::string s;
    char two[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return Value::str(s);
}

// Each line is converted by itself, after splitting, so the split works on the board's own bytes.
Value lines_value(const std::vector<std::string>& raw_lines) {
    std::vector<std::string> lines;
    for (const std::string& l : raw_lines) lines.push_back(platform::cp437_to_utf8(l));
    return Value::list(lines, '\n');
}

void warn(const std::string& message) {
    flush_rows();
    std::fprintf(stderr, "crvdump: %s\n", platform::terminal_text(message).c_str());
}

}  // namespace dump
