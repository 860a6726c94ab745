// full_board: writes a 4.20 data set whose data files are filled up to a chosen
// last record number (at most 65535, the last one a record number can name), through
// the record layer, for the MENDALL benchmark. Users and file entries get random keys
// (so that an index rebuild meets keys in no particular order), messages ascending
// numbers and one text piece each, the first message two; every text ends with
// its empty line, as the board writes it. Usage:
//   full_board [--seed N] LAST_RECORD DIR      (DIR must hold CRV.P)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "board/board_records.h"
#include "record_manager/record_manager.h"
#include "tools/seeded_random.h"

namespace {

using sample::Random;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "full_board: %s failed (status %d, file %d)\n", what, isam_status(),
                 isam_status_file());
    std::exit(1);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: full_board [--seed N] LAST_RECORD DIR   (LAST_RECORD 2..65535)\n");
    std::exit(2);
}

// Records a data file holds when its last record number is last: numbers from the
// first one after the header area up to last.
long records_up_to(long last, int16_t record_length) {
    const long header_records = dat_header_records(record_length);
    return last - header_records + 1;
}

std::string random_word(Random& random, uint32_t min_length, uint32_t max_length) {
    std::string word(random.range(min_length, max_length), 'a');
    for (char& c : word) c = char('a' + random.range(0, 25));
    word[0] = char(word[0] - 'a' + 'A');
    return word;
}

void set_text(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

void add_users(long count, Random& random) {
    uint8_t raw[user_record::size];
    for (long i = 0; i < count; ++i) {
        UserRecord user{};
        const std::string name = random_word(random, 3, 9) + " " + random_word(random, 4, 12);
        name_key(name.c_str(), name.size() + 1, user.name_key);
        set_text(user.user_text_a, user_record::user_text_a_width, "Springfield, IL");
        user.user_long = uint32_t(random.next());
        encode_user_record(user, raw);
        if (isam_add(USER_DATA, raw) != 0) die("adding a user");
    }
}

void add_messages(long count, Random& random) {
    uint8_t raw[message_header::size];
    uint8_t text[2 * TEXT_PIECE_MAX];
    TextRecord piece{};
    for (long i = 0; i < count; ++i) {
        const std::size_t length = i == 0 ? sizeof text : random.range(1, TEXT_PIECE_MAX);
        // A line and then the empty line that ends every text: ..., NUL, NUL.
        for (std::size_t k = 0; k + 2 < length; ++k) text[k] = uint8_t(random.range(32, 126));
        if (length >= 2) text[length - 2] = 0;
        text[length - 1] = 0;
        const uint16_t first = dat_new_record(TEXT_DATA);
        if (first == 0) die("allocating a text piece");
        if (write_text_chain(first, text, length, piece) != TextChainWrite::ok)
            die("writing a text");

        MessageHeader header{};
        header.msg_number = int32_t(i + 1);
        header.first_text = first;
        set_text(header.msg_text_a, message_header::msg_text_width, random_word(random, 3, 20));
        set_text(header.msg_text_b, message_header::msg_text_width, "All");
        set_text(header.msg_text_c, message_header::msg_text_width, random_word(random, 3, 20));
        encode_message_header(header, raw);
        if (isam_add(MESSAGE_DATA, raw) != 0) die("adding a message");
    }
}

// Names are unique (the file-name key refuses duplicates) and in no order: the entry
// number times a prime other than 2 and 13 permutes 0 .. 26^6-1, then six letters.
void add_file_entries(long count, Random& random) {
    constexpr uint64_t names = 26ull * 26 * 26 * 26 * 26 * 26;
    uint8_t raw[file_area::size];
    for (long i = 0; i < count; ++i) {
        uint64_t code = (uint64_t(i) * 1000003 + 12345) % names;
        char name[16] = "XXXXXX.ZIP";
        for (int k = 5; k >= 0; --k) {
            name[k] = char('A' + code % 26);
            code /= 26;
        }
        FileAreaRecord entry{};
        key_name(name, sizeof name, entry.key_name);
        set_text(entry.file_name, file_area::file_name_width, name);
        set_text(entry.uploader, file_area::uploader_width, random_word(random, 3, 20));
        set_text(entry.description, file_area::description_width, random_word(random, 5, 30));
        entry.area = uint8_t(random.range(1, 8));
        entry.size = int32_t(random.range(100, 2000000));
        entry.upload_date = board_date(1993, int(random.range(1, 12)), int(random.range(1, 28)));
        encode_file_area_record(entry, raw);
        if (isam_add(FILE_AREA_DATA, raw) != 0) die("adding a file entry");
    }
}

void add_callers(long count, Random& random) {
    uint8_t raw[caller_record::size];
    for (long i = 0; i < count; ++i) {
        CallerRecord caller{};
        caller.caller_long = uint32_t(i + 1);
        set_text(caller.caller_name, caller_record::caller_name_width, random_word(random, 3, 20));
        caller.caller_date = board_date(1993, int(random.range(1, 12)), int(random.range(1, 28)));
        encode_caller_record(caller, raw);
        if (isam_add(CALLER_DATA, raw) != 0) die("adding a caller");
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 1;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--seed") == 0) {
        seed = std::strtoull(argv[arg + 1], nullptr, 10);
        arg += 2;
    }
    if (argc - arg != 2) usage();
    char* end = nullptr;
    const long last = std::strtol(argv[arg], &end, 10);
    if (*end != 0 || last < 2 || last > 65535) usage();
    std::error_code error;
    std::filesystem::current_path(argv[arg + 1], error);
    if (error) {
        std::fprintf(stderr, "full_board: cannot enter %s\n", argv[arg + 1]);
        return 1;
    }

    Random random(seed);
    if (isam_open_set("CRV.P", OPEN_CREATE) != 0) die("creating the file set from CRV.P");
    // The text file gets one piece more than there are messages: the first message has two.
    const long messages = records_up_to(last, int16_t(message_header::size));
    if (records_up_to(last, int16_t(text_record::size)) < messages + 1) usage();
    add_messages(messages, random);
    add_users(records_up_to(last, int16_t(user_record::size)), random);
    add_file_entries(records_up_to(last, int16_t(file_area::size)), random);
    add_callers(records_up_to(last, int16_t(caller_record::size)), random);
    if (isam_close_set() != 0) die("closing the file set");
    std::printf("full_board: data files filled up to record %ld\n", last);
    return 0;
}
