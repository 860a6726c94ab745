// Record layouts of the board data set: data file and key numbers, the five record
// kinds with their on-disk offsets and field-by-field codecs, BoardDate, the key
// field builders, and the text chain that stores a message's text in MSGTEXT.DAT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Numbering of the file set, fixed by CRV.P.
// ---------------------------------------------------------------------------
constexpr int16_t MESSAGE_DATA = 0;    // MSGHEAD.DAT, MessageHeader
constexpr int16_t TEXT_DATA = 1;       // MSGTEXT.DAT, TextRecord, no index
constexpr int16_t USER_DATA = 2;       // USERDESC.DAT, UserRecord
constexpr int16_t FILE_AREA_DATA = 3;  // UDHEAD.DAT, FileAreaRecord
constexpr int16_t CALLER_DATA = 4;     // CALLER.DAT, CallerRecord

constexpr int16_t MESSAGE_KEY = 0;    // MSGKEY.DAT: msg_number
constexpr int16_t USER_KEY = 1;       // USERKEY.DAT: name_key
constexpr int16_t FILE_NAME_KEY = 2;  // UDKEY1.DAT: key_name
constexpr int16_t FILE_AREA_KEY = 3;  // UDKEY2.DAT: area, then key_name

constexpr int16_t MESSAGE_RECORD_LENGTH = 114;
constexpr int16_t TEXT_RECORD_LENGTH = 256;
constexpr int16_t USER_RECORD_LENGTH = 128;
constexpr int16_t FILE_AREA_RECORD_LENGTH = 107;
constexpr int16_t CALLER_RECORD_LENGTH = 72;

// Byte 0 of a live record; the record manager's deleted mark is 0xFF.
constexpr uint8_t RECORD_LIVE = 0;

// ---------------------------------------------------------------------------
// Flag masks.
// ---------------------------------------------------------------------------
constexpr uint16_t USER_FLAG_15 = 0x8000;
constexpr uint16_t USER_FLAG_14 = 0x4000;
constexpr uint16_t USER_FLAG_13 = 0x2000;

constexpr uint16_t MSG_FLAG_13 = 0x2000;
constexpr uint16_t MSG_FLAG_12 = 0x1000;
constexpr uint16_t MSG_FLAG_11 = 0x0800;

constexpr uint16_t FILE_BINARY = 0x8000;
constexpr uint16_t FILE_AVAILABLE = 0x4000;

// ---------------------------------------------------------------------------
// UserRecord: USERDESC.DAT, 128 bytes. Bytes not named here are reserved and
// written as 0.
// ---------------------------------------------------------------------------
namespace user_record {
constexpr std::size_t status = 0, flags = 1, name_key = 3, user_text_a = 27, user_text_b = 67,
                      user_word_a = 78, user_word_b = 80, user_word_c = 86, user_word_d = 88,
                      user_long = 90, user_word_e = 94, user_word_f = 96, user_words = 98,
                      user_byte_a = 112, user_bytes = 114, user_byte_b = 122, user_byte_c = 123,
                      user_byte_d = 124, size = 128;
constexpr std::size_t name_key_width = 24, user_text_a_width = 26, user_text_b_width = 11,
                      user_words_count = 6, user_bytes_count = 7;
}  // namespace user_record

struct UserRecord {
    uint8_t status;
    uint16_t flags;
    char name_key[user_record::name_key_width];  // key field: no terminator when full
    char user_text_a[user_record::user_text_a_width];
    char user_text_b[user_record::user_text_b_width];
    uint16_t user_word_a;
    uint16_t user_word_b;
    uint16_t user_word_c;
    uint16_t user_word_d;
    uint32_t user_long;
    uint16_t user_word_e;
    uint16_t user_word_f;
    uint16_t user_words[user_record::user_words_count];
    uint8_t user_byte_a;
    uint8_t user_bytes[user_record::user_bytes_count];
    uint8_t user_byte_b;
    uint8_t user_byte_c;
    uint8_t user_byte_d;
};

// ---------------------------------------------------------------------------
// MessageHeader: MSGHEAD.DAT, 114 bytes.
// ---------------------------------------------------------------------------
namespace message_header {
constexpr std::size_t status = 0, flags = 1, msg_number = 3, msg_byte = 7, msg_text_a = 8,
                      msg_text_b = 33, msg_text_c = 58, first_text = 83, msg_word = 85,
                      msg_minutes = 87, msg_long = 89, msg_block = 93, size = 114;
constexpr std::size_t msg_text_width = 25, msg_block_width = 20;
}  // namespace message_header

struct MessageHeader {
    uint8_t status;
    uint16_t flags;
    int32_t msg_number;
    uint8_t msg_byte;
    char msg_text_a[message_header::msg_text_width];
    char msg_text_b[message_header::msg_text_width];
    char msg_text_c[message_header::msg_text_width];
    uint16_t first_text;  // record number in MSGTEXT.DAT of the first piece
    uint16_t msg_word;
    uint16_t msg_minutes;
    uint32_t msg_long;
    uint8_t msg_block[message_header::msg_block_width];
};

// ---------------------------------------------------------------------------
// TextRecord: MSGTEXT.DAT, 256 bytes. Byte 0 is the piece's length, so the deleted
// mark 0xFF can never be mistaken for one: a piece holds at most 253 bytes.
// ---------------------------------------------------------------------------
constexpr std::size_t TEXT_PIECE_MAX = 253;

namespace text_record {
constexpr std::size_t text_length = 0, next_text = 1, text_bytes = 3, size = 256;
}  // namespace text_record

struct TextRecord {
    uint8_t text_length;
    uint16_t next_text;  // 0 in the last piece
    uint8_t text_bytes[TEXT_PIECE_MAX];
};

// ---------------------------------------------------------------------------
// FileAreaRecord: UDHEAD.DAT, 107 bytes.
// ---------------------------------------------------------------------------
namespace file_area {
constexpr std::size_t status = 0x00, flags = 0x01, key_name = 0x03, upload_date = 0x12, area = 0x14,
                      entry_class = 0x15, use_count = 0x16, size_field = 0x18, file_name = 0x1C,
                      uploader = 0x29, description = 0x42, size = 107;
constexpr std::size_t key_name_width = 15, file_name_width = 13, uploader_width = 25,
                      description_width = 41;
}  // namespace file_area

struct FileAreaRecord {
    uint8_t status;
    uint16_t flags;
    char key_name[file_area::key_name_width];  // key field: no terminator when full
    uint16_t upload_date;                      // BoardDate
    uint8_t area;
    uint8_t entry_class;
    uint16_t use_count;
    int32_t size;  // -1 when the file could not be measured
    char file_name[file_area::file_name_width];
    char uploader[file_area::uploader_width];
    char description[file_area::description_width];
};

// ---------------------------------------------------------------------------
// CallerRecord: CALLER.DAT, 72 bytes. Bytes not named here are reserved, 0.
// ---------------------------------------------------------------------------
namespace caller_record {
constexpr std::size_t status = 0, caller_long = 1, caller_name = 10, access_text = 35,
                      caller_byte_a = 60, caller_byte_b = 61, caller_date = 62, caller_word_a = 64,
                      caller_word_b = 66, size = 72;
constexpr std::size_t caller_name_width = 25, access_text_width = 25;
}  // namespace caller_record

struct CallerRecord {
    uint8_t status;
    uint32_t caller_long;
    char caller_name[caller_record::caller_name_width];
    char access_text[caller_record::access_text_width];
    uint8_t caller_byte_a;
    uint8_t caller_byte_b;
    uint16_t caller_date;  // BoardDate
    uint16_t caller_word_a;
    uint16_t caller_word_b;
};

// ---------------------------------------------------------------------------
// Codecs. encode_* writes the record's full length (reserved bytes as 0) into out;
// decode_* reads one record of that length from in.
// ---------------------------------------------------------------------------
void encode_user_record(const UserRecord& record, uint8_t* out);
UserRecord decode_user_record(const uint8_t* in);
void encode_message_header(const MessageHeader& record, uint8_t* out);
MessageHeader decode_message_header(const uint8_t* in);
void encode_text_record(const TextRecord& record, uint8_t* out);
TextRecord decode_text_record(const uint8_t* in);
void encode_file_area_record(const FileAreaRecord& record, uint8_t* out);
FileAreaRecord decode_file_area_record(const uint8_t* in);
void encode_caller_record(const CallerRecord& record, uint8_t* out);
CallerRecord decode_caller_record(const uint8_t* in);

// ---------------------------------------------------------------------------
// BoardDate: a 16-bit day number, (year - 1900) * 416 + month * 32 + day. Each year
// spans 13 month slots of 32 day slots. Computed modulo 65536, as the board does.
// ---------------------------------------------------------------------------
using BoardDate = uint16_t;

uint16_t board_date(int year, int month, int day);

struct CalendarDate {
    int year;
    int month;
    int day;
};
// Splits a day number back into its slots: year 1900 + date / 416, month
// (date % 416) / 32, day date % 32. This is the inverse of board_date only for
// dates made from month 1..12 and day 1..31 whose year did not wrap (1900..2057);
// any other value decodes to slot numbers (month 0, day 0) rather than a real date.
CalendarDate board_date_parts(uint16_t date);

// ---------------------------------------------------------------------------
// Key field builders. The source is a NUL-terminated text inside a fixed field of
// source_width bytes; neither builder reads past the field, so a field without a
// NUL is taken as a text of source_width characters.
// ---------------------------------------------------------------------------
constexpr std::size_t NAME_KEY_WIDTH = 24;
constexpr std::size_t KEY_NAME_WIDTH = 15;

// The user's name with its last word moved to the front ("JOHN SMITH" gives
// "SMITH JOHN"), a-z upper-cased, cut at 24 bytes, NUL-padded to 24.
void name_key(const char* name, std::size_t source_width, char out[NAME_KEY_WIDTH]);

// An upper-case copy (a-z only) of at most 15 characters, NUL-padded to 15.
void key_name(const char* source, std::size_t source_width, char out[KEY_NAME_WIDTH]);

// ---------------------------------------------------------------------------
// Text chains in MSGTEXT.DAT (data file TEXT_DATA, no index). A message's text is
// stored in pieces of at most 253 bytes, linked by next_text; the header's
// first_text names the first piece.
// ---------------------------------------------------------------------------
enum class TextChainWrite {
    ok,
    empty_text,         // length 0: a text always holds at least its final NUL
    allocation_failed,  // dat_new_record returned 0 (io_status tells why)
    write_failed,       // dat_write of a piece failed (io_status tells why)
};

// Writes text[0 .. length) as a chain starting at the already allocated record
// first_record. Each following record is allocated before the piece that links to
// it is written, so every piece is written once, already holding its link. On
// failure the records allocated so far stay allocated.
//
// piece is the caller's one text record buffer, reused for every piece it writes:
// each piece sets text_length, next_text and its leading text bytes, and the bytes
// behind them keep what the piece before left there, as in the board's own files.
TextChainWrite write_text_chain(uint16_t first_record, const uint8_t* text, std::size_t length,
                                TextRecord& piece);

