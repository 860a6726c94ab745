// The record files of the 3.04 data set into the new file set: users, messages with
// their text chains, the file area and the first caller-log record, into the
// run's record buffers (uplevel_run.h), one per kind, all 0 at start and reused,
// as the board's own tools do. The set
// is loaded (isam_load_add): records are written in large runs and every index is
// built from its sorted keys when the set is closed; a conversion cut short is
// redone from the .OLD files, which stay untouched until the new set is durable.
#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "board/board_records.h"
#include "board/fail.h"
#include "platform/dos_path.h"
#include "platform/durable.h"
#include "record_manager/record_manager.h"
#include "uplevel/conversion_report.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

namespace {

void fill_user(UplevelRun& run, const OldUser& old) {
    namespace w = user_record;
    UserRecord& user = run.records.user;
    user.status = RECORD_LIVE;
    user.flags = 0;
    if (old.flags & 0x8000) user.flags |= USER_FLAG_15;
    if (old.flags & 0x4000) user.flags |= USER_FLAG_14;
    if (old.flags & 0x1000) user.flags |= USER_FLAG_13;
    auto whose = [&] { return shown_text(old.name, old_user::name_width); };
    tally_text(run.report, CutField::name_key, old.name, old_user::name_width, w::name_key_width,
               whose);
    name_key(reinterpret_cast<const char*>(old.name), old_user::name_width, user.name_key);
    copy_field_text(user.user_text_a, old.text_a, old_user::text_a_width);
    user.user_text_a[w::user_text_a_width - 1] = 0;
    copy_tallied(run.report, user.user_text_b, old.text_b, old_user::text_b_width,
                 w::user_text_b_width - 1, CutField::user_text_b, whose);
    user.user_word_a = old.word_a;
    user.user_word_b = old.word_a;
    user.user_word_c = old.word_c;
    user.user_word_d = old.word_d;
    user.user_long = old.user_long;
    user.user_word_e = old.word_e;
    user.user_word_f = 0xFFFF;
    std::memcpy(user.user_words, old.words, sizeof user.user_words);
    user.user_byte_a = old.byte_a;
    std::memcpy(user.user_bytes, old.bytes, sizeof user.user_bytes);
    user.user_byte_b = old.byte_b;
    user.user_byte_c = old.byte_c;
    user.user_byte_d = old.byte_d;
}

void convert_users(UplevelRun& run, int16_t count) {
    if (count > 0) isam_expect_load(USER_DATA, uint32_t(count));
    uint8_t* record_bytes = run.records.record_bytes;
    OldFile file(run, "USERDESC.OLD", "Can't open USRDESC.OLD");
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t* raw = file.read_in_place(old_user::size, "Can't read from USERDESC.OLD");
        OldUser old{};
        decode_old_user(raw, old);
        fill_user(run, old);
        encode_user_record(run.records.user, record_bytes);
        if (isam_load_add(USER_DATA, record_bytes) != 0) fail("Can't write to USERDESC.DAT");
    }
    file.close("Can't close USERDESC.OLD");
}

// Whole minutes of a 3.04 count of seconds, by hours and the minutes left over;
// the low 16 bits are stored.
uint16_t minutes_of(int32_t seconds) {
    const int32_t hours = seconds / 3600;
    const int32_t minutes = hours * 60 + (seconds - hours * 3600) / 60;
    return uint16_t(uint32_t(minutes) & 0xFFFF);
}

// The text runs to the first NUL that stands at the start or follows another NUL.
// A block without that empty line is taken whole: its 1024 bytes are the text.
// The block is read a word at a time: a mask marks each NUL byte of the word, and
// a NUL whose byte before (in the word, or the last of the word before) is a NUL
// too ends the text. The start of the block counts as a NUL before.
std::size_t measure_text(const uint8_t* block, std::size_t size) {
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, one mask bit for each byte (bit k for byte k).
    const __m128i zero = _mm_setzero_si128();
    uint32_t before = 1;  // as if a NUL stood just before the block
    for (; at + 16 <= size; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        const uint32_t nul = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        const uint32_t pair = nul & ((nul << 1) | before);
        if (pair != 0) return at + std::size_t(std::countr_zero(pair)) + 1;
        before = nul >> 15;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time, the high bit of each byte that is 0, told exactly
        // (no borrow between bytes).
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
        uint64_t before = uint64_t(1) << 63;
        for (; at + 8 <= size; at += 8) {
            uint64_t word;
            std::memcpy(&word, block + at, sizeof word);
            const uint64_t nul = ~(((word & low7) + low7) | word | low7);
            const uint64_t pair = nul & ((nul << 8) | (before >> 56));
            if (pair != 0) return at + std::size_t(std::countr_zero(pair)) / 8 + 1;
            before = nul;
        }
    }
#endif
    for (; at < size; ++at) {
        if (block[at] == 0 && (at == 0 || block[at - 1] == 0)) return at + 1;
    }
    return size;
}

void fill_header(UplevelRun& run, const OldMessageHeader& old) {
    namespace w = message_header;
    MessageHeader& header = run.records.header;
    header.status = RECORD_LIVE;
    header.flags = 0;
    if (old.flags & 0x8000) header.flags |= MSG_FLAG_13;
    if (old.flags & 0x4000) header.flags |= MSG_FLAG_12;
    if (old.flags & 0x2000) header.flags |= MSG_FLAG_11;
    header.msg_number = old.msg_number;
    header.msg_byte = old.msg_byte;
    auto whose = [&] { return "message " + std::to_string(old.msg_number); };
    copy_tallied(run.report, header.msg_text_a, old.text_a, old_message::text_width,
                 w::msg_text_width - 1, CutField::msg_text_a, whose);
    copy_tallied(run.report, header.msg_text_b, old.text_b, old_message::text_width,
                 w::msg_text_width - 1, CutField::msg_text_b, whose);
    copy_tallied(run.report, header.msg_text_c, old.text_c, old_message::text_width,
                 w::msg_text_width - 1, CutField::msg_text_c, whose);
    header.msg_word = old.msg_word;
    header.msg_minutes = minutes_of(old.seconds);
    header.msg_long = old.msg_long;
    std::memcpy(header.msg_block, old.msg_block, sizeof header.msg_block);
}

void store_text(UplevelRun& run, const uint8_t* block) {
    MessageHeader& header = run.records.header;
    const std::size_t length = measure_text(block, old_text_block::size);
    header.first_text = dat_new_record(TEXT_DATA);
    if (header.first_text == 0) fail("Can't add to MSGTEXT.DAT");
    switch (write_text_chain(header.first_text, block, length, run.records.piece)) {
        case TextChainWrite::ok:
            return;
        case TextChainWrite::allocation_failed:
            fail("Can't add to MSGTEXT.DAT");
        case TextChainWrite::empty_text:
        case TextChainWrite::write_failed:
            fail("Can't write to MSGTEXT.DAT");
    }
}

void convert_messages(UplevelRun& run, int16_t count) {
    if (count > 0) isam_expect_load(MESSAGE_DATA, uint32_t(count));
    uint8_t* record_bytes = run.records.record_bytes;
    OldFile heads(run, "MSGHEAD.OLD", "Can't open MSGHEAD.OLD");
    OldFile texts(run, "MSGTEXT.OLD", "Can't open MSGTEXT.OLD");
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t* raw = heads.read_in_place(old_message::size, "Can't read from MSGHEAD.OLD");
        const uint8_t* block =
            texts.read_in_place(old_text_block::size, "Can't read from MSGTEXT.OLD");
        OldMessageHeader old{};
        decode_old_message_header(raw, old);
        fill_header(run, old);
        store_text(run, block);
        encode_message_header(run.records.header, record_bytes);
        if (isam_load_add(MESSAGE_DATA, record_bytes) != 0) fail("Can't write to MSGHEAD.DAT");
    }
    texts.close("Can't close MSGTEXT.OLD");
    heads.close("Can't close MSGHEAD.OLD");
}

// Entries whose DOS name ends in ".UD" (exactly, upper case) are not yet on offer.
bool ends_in_ud(const char* file_name, std::size_t width) {
    const std::size_t length = strnlen(file_name, width);
    return length >= 3 && std::memcmp(file_name + length - 3, ".UD", 3) == 0;
}

void fill_entry(UplevelRun& run, const OldFileEntry& old, const uint8_t* description) {
    namespace w = file_area;
    namespace o = old_file_entry;
    FileAreaRecord& entry = run.records.entry;
    entry.status = RECORD_LIVE;
    auto whose = [&] { return shown_text(old.file_name, o::file_name_width); };
    copy_tallied(run.report, entry.file_name, old.file_name, o::file_name_width,
                 w::file_name_width - 1, CutField::file_name, whose);
    entry.flags = 0;
    if (old.flags & 0x8000) entry.flags |= FILE_BINARY;
    if (!ends_in_ud(entry.file_name, w::file_name_width)) entry.flags |= FILE_AVAILABLE;
    tally_text(run.report, CutField::key_name, old.entry_name, o::entry_name_width,
               w::key_name_width, whose);
    key_name(reinterpret_cast<const char*>(old.entry_name), o::entry_name_width, entry.key_name);
    entry.upload_date = old.upload_date;
    entry.area = old.area;
    entry.entry_class = old.entry_class;
    entry.use_count = old.use_count;
    entry.size = old.size;
    copy_tallied(run.report, entry.uploader, old.uploader, o::uploader_width, w::uploader_width - 1,
                 CutField::uploader, whose);
    copy_tallied(run.report, entry.description, description, old_description::size,
                 w::description_width - 1, CutField::description, whose);
}

void convert_file_area(UplevelRun& run, int16_t count) {
    if (count > 0) isam_expect_load(FILE_AREA_DATA, uint32_t(count));
    uint8_t* record_bytes = run.records.record_bytes;
    OldFile heads(run, "UDHEAD.OLD", "Can't open UDHEAD.OLD");
    OldFile descriptions(run, "UDDESC.OLD", "Can't open UDDESC.OLD");
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t* raw = heads.read_in_place(old_file_entry::size, "Can't read from UDHEAD.OLD");
        const uint8_t* description =
            descriptions.read_in_place(old_description::size, "Can't read from UDDESC.OLD");
        OldFileEntry old{};
        decode_old_file_entry(raw, old);
        fill_entry(run, old, description);
        encode_file_area_record(run.records.entry, record_bytes);
        if (isam_load_add(FILE_AREA_DATA, record_bytes) != 0) fail("Can't write to UDHEAD.DAT");
    }
    descriptions.close("Can't close UDDESC.OLD");
    heads.close("Can't close UDHEAD.OLD");
}

void start_caller_log(UplevelRun& run, uint32_t info_long) {
    CallerRecord& caller = run.records.caller;
    uint8_t* record_bytes = run.records.record_bytes;
    caller.status = RECORD_LIVE;
    caller.caller_long = info_long;
    std::strcpy(caller.caller_name, "Sysop");
    std::strcpy(caller.access_text, "Local Access");
    caller.caller_byte_a = 255;
    caller.caller_byte_b = 1;
    caller.caller_date = 33313;  // 1 January 1980
    caller.caller_word_a = 1;
    caller.caller_word_b = 1;
    encode_caller_record(caller, record_bytes);
    if (isam_load_add(CALLER_DATA, record_bytes) != 0) fail("Can't write to CALLER.DAT");
}

}  // namespace

void convert_data(UplevelRun& run, const OldSystemInfo& info) {
    if (isam_open_set("CRV.P", OPEN_CREATE) != 0 || isam_start_load() != 0)
        fail("Can't create ISAM files");
    convert_users(run, info.user_count);
    convert_messages(run, info.message_count);
    convert_file_area(run, info.file_entry_count);
    start_caller_log(run, info.info_long);
    if (isam_close_set() != 0) fail("Can't close ISAM files");
}

void make_new_set_durable() {
    std::vector<std::string> names;
    if (isam_set_file_names("CRV.P", &names) != 0) fail("Can't close ISAM files");
    std::set<std::string> directories = {""};
    std::vector<std::string> paths;
    for (const WholeFile& file : whole_files) paths.push_back(platform::resolve_dos_name(file.name).path);
    for (const std::string& name : names) {
        // The name as the set's creation found it, in whatever case it has on disk.
        paths.push_back(platform::resolve_dos_name(name).path);
        directories.insert(platform::directory_of(paths.back()));
    }
    // Every file's data, in this order; a failed flush of a configuration file is
    // a failed write of it.
    const std::size_t failed = platform::sync_files(paths);
    if (failed < std::size_t(WHOLE_FILES))
        fail_with(whole_files[failed].write_message, whole_files[failed].name,
                  std::string("flush: ") + std::strerror(errno), nullptr);
    if (failed < paths.size())
        fail_with("Can't close ISAM files", names[failed - WHOLE_FILES],
                  std::string("flush: ") + std::strerror(errno), nullptr);
    // The directories hold the new names: CFGINFO.DAT, NODE01.DAT and the set's files.
    for (const std::string& directory : directories) {
        if (!platform::sync_directory(directory))
            fail_with("Can't close ISAM files", directory.empty() ? "." : directory,
                      std::string("flush of the directory: ") + std::strerror(errno), nullptr);
    }
}
