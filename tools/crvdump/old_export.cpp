// Export of a 3.04 data set, for operators who never convert: SYSINFO.DAT gives
// the counts, the plain record files (no header) are read front to back.
#include <cstdio>
#include <vector>

#include "board/old_records.h"
#include "platform/open_failure.h"
#include "tools/crvdump/export.h"
#include "tools/crvdump/message_text.h"
#include "tools/raw/raw_file.h"

namespace dump {
namespace {

// A plain 3.04 record file: record k at k times the record size.
class OldFile {
   public:
    // Keeps the name for later warnings and the record size for read, so it must come first. A
    // failure is warned of here, and the callers only pass it on as a result.
    bool open(const std::string& dir, const char* name, std::size_t record_size) {
        name_ = name;
        size_ = record_size;
        if (file_.open_in(dir, name) == raw::OpenResult::ok) return true;
        warn("cannot read " + platform::open_failure_text(platform::last_open_failure()));
        return false;
    }
    // Leaves out exactly one record long, whatever it held before, so callers can reuse one buffer
    // in a loop. The record number is widened to 64 bits before the multiplication, so the offset
    // does not depend on the width of long; k must not be negative. A failed read is not warned of
    // here.
    bool read(long k, std::vector<uint8_t>& out) {
        out.assign(size_, 0);
        return file_.read(uint64_t(k) * size_, size_, out.data());
    }
    // Record k of the count that SYSINFO.DAT gives; a file that ends before it is warned of.
    bool read_counted(long k, long count, std::vector<uint8_t>& out) {
        // Records count from 0. If SYSINFO.DAT counts 10 and the file holds 7, records 0 to 6 are
        // read and the warning names record 7 of the 10.
        if (read(k, out)) return true;
        warn(name_ + " ends at record " + std::to_string(k) + " of the " + std::to_string(count) +
             " that SYSINFO.DAT counts");
        return false;
    }

   private:
    raw::RawFile file_;
    std::string name_;
    std::size_t size_ = 0;
};

bool read_counts(const std::string& dir, OldSystemInfo& info) {
    OldFile f;
    std::vector<uint8_t> bytes;
    if (!f.open(dir, "SYSINFO.DAT", old_system_info::size)) return false;
    // Plain read rather than read_counted, because the counts are not known until this one record
    // has been decoded. info is filled only after a full read.
    if (!f.read(0, bytes)) {
        warn("SYSINFO.DAT is shorter than 32 bytes");
        return false;
    }
    decode_old_system_info(bytes.data(), info);
    return true;
}

// The 3.04 flag bits that UPLEVEL carries over, named as in the 4.20 records, so
// that both exports of a board read alike.
const FlagNames OLD_USER_FLAGS = {
    {0x8000, "USER_FLAG_15"}, {0x4000, "USER_FLAG_14"}, {0x1000, "USER_FLAG_13"}};
// The number in a name is not the bit's position here: 0x8000 is bit 15 but is shown as
// MSG_FLAG_13. Bits without an entry in the table still appear in the numeric flags column.
const FlagNames OLD_MESSAGE_FLAGS = {
    {0x8000, "MSG_FLAG_13"}, {0x4000, "MSG_FLAG_12"}, {0x2000, "MSG_FLAG_11"}};
const FlagNames OLD_FILE_FLAGS = {{0x8000, "FILE_BINARY"}};

// The counts are signed 16-bit values. A stored 0xFFFF arrives as -1 and becomes 0, so the export
// loops write no rows and report EXPORT_OK.
long count_of(int16_t count) {
    return count > 0 ? count : 0;
}

int export_users(const std::string& dir, long count, Format format) {
    OldFile f;
    // The file is opened before the RowWriter exists, because its constructor already prints the
    // CSV header. A failed open therefore leaves standard output empty.
    if (!f.open(dir, "USERDESC.DAT", old_user::size)) return EXPORT_FAILED;
    RowWriter out(
        format,
        {"record", "flags", "flag_names", "name", "user_text_a", "user_text_b", "user_word_a",
         "user_word_c", "user_word_d", "user_long", "user_word_e", "user_words", "user_byte_a",
         "user_bytes", "user_byte_b", "user_byte_c", "user_byte_d"},
        stdout);
    std::vector<uint8_t> rec;
    for (long k = 0; k < count; ++k) {
        // Rows written before the shortage stay in the output, which is why this is a partial
        // result and not a failed one.
        if (!f.read_counted(k, count, rec)) return EXPORT_PARTLY;
        OldUser u;
        decode_old_user(rec.data(), u);
        // The values are matched to the column names above by position alone, so a field must be
        // added, moved or removed in both lists at once.
        out.write(
            {Value::of(k), Value::of(u.flags), flag_names(u.flags, OLD_USER_FLAGS),
             text_value(u.name, old_user::name_width), text_value(u.text_a, old_user::text_a_width),
             text_value(u.text_b, old_user::text_b_width), Value::of(u.word_a), Value::of(u.word_c),
             Value::of(u.word_d), Value::of(u.user_long), Value::of(u.word_e),
             Value::list(std::vector<int64_t>(u.words, u.words + old_user::word_count)),
             Value::of(u.byte_a),
             Value::list(std::vector<int64_t>(u.bytes, u.bytes + old_user::byte_count)),
             Value::of(u.byte_b), Value::of(u.byte_c), Value::of(u.byte_d)});
    }
    return EXPORT_OK;
}

// Header and text are paired by record number: record k of MSGTEXT.DAT is the text of record k of
// MSGHEAD.DAT. Unlike the 4.20 chains, no link is followed.
int export_messages(const std::string& dir, long count, Format format) {
    OldFile heads, texts;
    if (!heads.open(dir, "MSGHEAD.DAT", old_message::size) ||
        !texts.open(dir, "MSGTEXT.DAT", old_text_block::size))
        return EXPORT_FAILED;
    RowWriter out(format,
                  {"record", "flags", "flag_names", "msg_number", "msg_byte", "msg_text_a",
                   "msg_text_b", "msg_text_c", "msg_word", "msg_seconds", "msg_long", "msg_block",
                   "text_complete", "text_lines"},
                  stdout);
    std::vector<uint8_t> rec, block;
    int result = EXPORT_OK;
    for (long k = 0; k < count; ++k) {
        // A row needs both records, so the export stops at the first k that either file lacks. The
        // header is tried first, and if it is missing the text file is not read for that k.
        if (!heads.read_counted(k, count, rec) || !texts.read_counted(k, count, block))
            return EXPORT_PARTLY;
        OldMessageHeader m;
        decode_old_message_header(rec.data(), m);
        // The whole fixed block is handed over, and split_lines stops at the first empty line, so
        // leftover bytes behind it do not reach the export.
        SplitText text = split_lines(block.data(), block.size());
        if (!text.complete) {
            warn("message #" + std::to_string(m.msg_number) + " (record " + std::to_string(k) +
                 "): text block has no final empty line");
            // An unterminated text lowers the result but does not stop the loop. Its row is still
            // written, with text_complete false, and later good messages do not raise the result
            // again.
            result = EXPORT_PARTLY;
        }
        out.write({Value::of(k), Value::of(m.flags), flag_names(m.flags, OLD_MESSAGE_FLAGS),
                   Value::of(m.msg_number), Value::of(m.msg_byte),
                   text_value(m.text_a, old_message::text_width),
                   text_value(m.text_b, old_message::text_width),
                   text_value(m.text_c, old_message::text_width), Value::of(m.msg_word),
                   Value::of(m.seconds), Value::of(m.msg_long),
                   hex_value(m.msg_block, old_message::block_size), Value::flag(text.complete),
                   lines_value(text.lines)});
    }
    return result;
}

// Works like export_messages with two files read in step: record k of UDDESC.DAT is the
// description for entry k of UDHEAD.DAT. A missing record in either one ends the export with the
// rows so far.
int export_files(const std::string& dir, long count, Format format) {
    OldFile heads, descriptions;
    if (!heads.open(dir, "UDHEAD.DAT", old_file_entry::size) ||
        !descriptions.open(dir, "UDDESC.DAT", old_description::size))
        return EXPORT_FAILED;
    RowWriter out(format,
                  {"record", "flags", "flag_names", "entry_name", "upload_date", "area",
                   "entry_class", "use_count", "size", "file_name", "uploader", "description"},
                  stdout);
    std::vector<uint8_t> rec, block;
    for (long k = 0; k < count; ++k) {
        if (!heads.read_counted(k, count, rec) || !descriptions.read_counted(k, count, block))
            return EXPORT_PARTLY;
        OldFileEntry e;
        decode_old_file_entry(rec.data(), e);
        // The description has no decoder of its own; its entire record is passed on as one
        // fixed-width text.
        out.write({Value::of(k), Value::of(e.flags), flag_names(e.flags, OLD_FILE_FLAGS),
                   text_value(e.entry_name, old_file_entry::entry_name_width),
                   date_value(e.upload_date), Value::of(e.area), Value::of(e.entry_class),
                   Value::of(e.use_count), Value::of(e.size),
                   text_value(e.file_name, old_file_entry::file_name_width),
                   text_value(e.uploader, old_file_entry::uploader_width),
                   text_value(block.data(), block.size())});
    }
    return EXPORT_OK;
}

}  // namespace

int export_old(Kind kind, const std::string& dir, Format format) {
    // Refused before SYSINFO.DAT is opened, so this kind gives the same answer whatever the
    // directory holds.
    if (kind == Kind::callers) {
        warn("a 3.04 data set has no caller log to export");
        return EXPORT_FAILED;
    }
    OldSystemInfo info{};
    if (!read_counts(dir, info)) return EXPORT_FAILED;
    switch (kind) {
        case Kind::users:
            return export_users(dir, count_of(info.user_count), format);
        case Kind::messages:
            return export_messages(dir, count_of(info.message_count), format);
        case Kind::files:
            return export_files(dir, count_of(info.file_entry_count), format);
        // Already answered at the top of the function.
        case Kind::callers:
            break;
    }
    return EXPORT_FAILED;
}

}  // namespace dump
