// Fixture builders for version 3.04 data sets and raw readers of 4.20 data files.
// The expected templates are spelled out here at literal offsets, apart from the
// program's own template code, so that a test compares two independent writings.
#include "tests/support/v304_fixtures.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "record_manager/format.h"
#include "tests/support/temp_dir.h"

namespace v304 {

namespace fs = std::filesystem;

// write_set() creates all twelve, though it fills only seven; the key files and USERLOG stay
// empty.
const char* const conversion_list[12] = {"CFGINFO", "SYSINFO", "MSGKEY",   "MSGHEAD",
                                         "MSGTEXT", "USERKEY", "USERDESC", "UDKEY1",
                                         "UDKEY2",  "UDHEAD",  "UDDESC",   "USERLOG"};

// Clearing the whole field first removes any longer text stored before. The width must be at least
// 1; with width 5, "MYBOARD" is stored as "MYBO" and a NUL.
void set_text(uint8_t* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// The lines "Hi" and "Yo" become H i 0 Y o 0 0. The lines with their NULs must leave at least one
// byte of the block free, as nothing here checks the total.
Block text_block(const std::vector<std::string>& lines) {
    Block block(old_text_block::size, 0);
    std::size_t at = 0;
    for (const std::string& line : lines) {
        std::memcpy(block.data() + at, line.data(), line.size());
        // Steps over one byte that is still zero from the block's construction, which serves as
        // the line's NUL.
        at += line.size() + 1;
    }
    return block;  // the closing NUL is already there
}

// The length must not exceed the block size. Length 5 gives three letters, the NUL of the line and
// the closing NUL; length 1 gives the closing NUL alone. Another seed shifts the letters, so
// blocks can be told apart.
Block text_of_length(std::size_t length, uint8_t seed) {
    Block block(old_text_block::size, 0);
    // Lines of up to 60 printable characters; the last byte is the closing NUL.
    for (std::size_t i = 0; i + 1 < length; ++i) {
        // A line ends after 60 letters, at i = 60, 121 and so on, and also just before the closing
        // NUL, so that the last line has its own NUL.
        const bool line_end = (i % 61 == 60) || i + 2 == length;
        block[i] = line_end ? 0 : uint8_t('A' + (i * 7 + seed) % 26);
    }
    block[length - 1] = 0;
    // The filler is lower case while the text is upper case, and it holds no NUL, so a reader that
    // runs past the closing NUL shows it in its result.
    for (std::size_t i = length; i < block.size(); ++i) block[i] = uint8_t('a' + (i + seed) % 26);
    return block;
}

// Unlike set_text(), this cuts at the full block size, so a text that fills the block has no NUL
// behind it.
Block description_block(const std::string& text) {
    Block block(old_description::size, 0);
    std::memcpy(block.data(), text.data(), std::min(text.size(), block.size()));
    return block;
}

// Holds one user, one message with its text, and one file entry with its description. Many fields
// get values of their own, so that a field converted into the wrong place shows up in a
// comparison.
DataSet small_set() {
    namespace o = old_config;
    DataSet set;
    OldConfig& c = set.config;
    for (int i = 0; i < 4; ++i) c.carried_words[i] = uint16_t(1000 + i);
    c.carried_byte_a = 7;
    c.carried_byte_b = 200;
    c.config_word = 0xBEEF;
    c.node_word_a = 3;
    c.node_word_b = 0x1234;
    // The values run from 0x0101 to 0x0C0C, one per position.
    for (int i = 0; i < 12; ++i) c.config_values[i] = uint16_t(0x0101 * (i + 1));
    set_text(c.config_text, o::config_text_width, "MYBOARD");
    for (std::size_t i = 0; i < o::area_count; ++i) {
        c.area_attributes[i] = uint8_t(0x10 + i);
        set_text(c.area_names[i], o::area_name_width, "Area " + std::to_string(i));
    }
    // Replaces the "Area 0" written by the loop. Being shorter than the template's name, it
    // reveals a conversion that leaves the tail of the old name in the field.
    set_text(c.area_names[0], o::area_name_width, "Mail");  // shorter than the template's
    for (std::size_t p = 0; p < o::profile_count; ++p) {
        set_text(c.init_string[p], o::init_string_width, "ATZ" + std::to_string(p) + "\r");
        set_text(c.dial_prefix[p], o::dial_prefix_width, "ATDP" + std::to_string(p));
        set_text(c.dial_suffix[p], o::dial_suffix_width, "S" + std::to_string(p));
        for (std::size_t k = 0; k < 3; ++k)
            set_text(c.result_strings[p][k], o::result_string_width,
                     "RES" + std::to_string(p) + std::to_string(k) + "\r\n");
        // Gives 2400 for p = 0 and 4800 for p = 1.
        c.profile_value[p] = uint16_t(2400 * (p + 1));
        c.profile_byte[p] = uint8_t(5 + p);
    }
    for (std::size_t i = 0; i < o::entry_byte_count; ++i) c.entry_bytes[i] = uint8_t(0xA0 + i);
    for (std::size_t j = 0; j < o::entry_count; ++j) {
        // Counts down in the upper six bits while the lower ten stay set: 0xFFFF, 0xFBFF, 0xF7FF
        // and so on.
        c.entry_flags[j] = uint16_t(0xFFFF - j * 0x0400);
        set_text(c.entry_name[j], o::entry_name_width, "Entry" + std::to_string(j));
        set_text(c.entry_text[j], o::entry_text_width, "Text of entry " + std::to_string(j));
    }

    // The braces zero every field, so whatever is not set below is written as 0 and not as
    // leftover memory.
    OldUser user{};
    user.flags = 0xD000;  // bits 15, 14 and 12
    set_text(user.name, old_user::name_width, "John Smith");
    set_text(user.text_a, old_user::text_a_width, "Springfield, IL");
    set_text(user.text_b, old_user::text_b_width, "555-1234");
    user.word_c = 11;
    user.word_d = 22;
    // Four different bytes, so a wrong byte order cannot go unnoticed.
    user.user_long = 0x01020304;
    user.word_e = 33;
    user.word_a = 44;
    for (int i = 0; i < 6; ++i) user.words[i] = uint16_t(100 + i);
    user.byte_a = 55;
    for (int i = 0; i < 7; ++i) user.bytes[i] = uint8_t(60 + i);
    user.byte_b = 71;
    user.byte_c = 72;
    user.byte_d = 73;
    set.users.push_back(user);

    OldMessageHeader header{};
    header.flags = 0xE000;
    set_text(header.text_a, old_message::text_width, "John Smith");
    set_text(header.text_b, old_message::text_width, "All");
    set_text(header.text_c, old_message::text_width, "Hello");
    header.msg_byte = 2;
    header.msg_number = 1;
    header.msg_word = 9;
    header.seconds = 3600;
    header.msg_long = 0xCAFEBABE;
    // The bytes 200 to 219 all have their top bit set, so handling them as signed characters would
    // show.
    for (int i = 0; i < 20; ++i) header.msg_block[i] = uint8_t(200 + i);
    set.headers.push_back(header);
    set.texts.push_back(text_block({"Hello everybody", "on the board"}));

    OldFileEntry entry{};
    entry.flags = 0x8000;
    set_text(entry.uploader, old_file_entry::uploader_width, "John Smith");
    set_text(entry.entry_name, old_file_entry::entry_name_width, "game.zip");
    set_text(entry.file_name, old_file_entry::file_name_width, "GAME.ZIP");
    entry.upload_date = 36399;
    entry.size = 12345;
    entry.use_count = 17;
    entry.entry_class = 4;
    entry.area = 2;
    set.entries.push_back(entry);
    set.descriptions.push_back(description_block("A game"));

    // These counts have to match the vectors above, because read_set() takes the number of records
    // from here and not from the file sizes.
    set.info.user_count = 1;
    set.info.message_count = 1;
    set.info.file_entry_count = 1;
    set.info.info_long = 0x11223344;
    return set;
}

namespace {

// Appends, so repeated calls lay records one behind the other in call order. A failed open or
// write throws, which stops the test at the cause.
void put(const fs::path& path, const uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Cuts an existing file to nothing; without this, put() would append a second set behind the
// first.
void create_empty(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
}

}  // namespace

// Replaces a CRV.P already in dir; a missing source file makes copy_file throw.
void copy_parameter_file(const fs::path& dir, const fs::path& source_dir) {
    fs::copy_file(source_dir / "CRV.P", dir / "CRV.P", fs::copy_options::overwrite_existing);
}

// The counts are not derived from the vectors, so a test can write a set whose SYSINFO disagrees
// with its files.
void write_set(const DataSet& set, const fs::path& dir) {
    for (const char* name : conversion_list) create_empty(dir / (std::string(name) + ".DAT"));
    uint8_t info[old_system_info::size];
    encode_old_system_info(set.info, info);
    put(dir / "SYSINFO.DAT", info, sizeof info);
    std::vector<uint8_t> config(old_config::size);
    encode_old_config(set.config, config.data());
    put(dir / "CFGINFO.DAT", config.data(), config.size());
    for (const OldUser& user : set.users) {
        uint8_t raw[old_user::size];
        encode_old_user(user, raw);
        put(dir / "USERDESC.DAT", raw, sizeof raw);
    }
    for (const OldMessageHeader& header : set.headers) {
        uint8_t raw[old_message::size];
        encode_old_message_header(header, raw);
        put(dir / "MSGHEAD.DAT", raw, sizeof raw);
    }
    // Blocks go out at whatever size they have, and read_set() finds block i at i times the fixed
    // size, so one of another size would shift all that follow.
    for (const Block& block : set.texts) put(dir / "MSGTEXT.DAT", block.data(), block.size());
    for (const OldFileEntry& entry : set.entries) {
        uint8_t raw[old_file_entry::size];
        encode_old_file_entry(entry, raw);
        put(dir / "UDHEAD.DAT", raw, sizeof raw);
    }
    for (const Block& block : set.descriptions) put(dir / "UDDESC.DAT", block.data(), block.size());
}

// The record files must hold at least as many records as the SYSINFO counts say, since records are
// decoded at computed positions without a length check of their own.
DataSet read_set(const fs::path& dir) {
    DataSet set;
    auto file = [&](const char* name) { return test_support::read_file((dir / name).string()); };
    const std::vector<uint8_t> info = file("SYSINFO.DAT");
    const std::vector<uint8_t> config = file("CFGINFO.DAT");
    // Both decoders read fixed layouts from these buffers, so the sizes have to be checked before
    // the calls.
    if (info.size() < old_system_info::size || config.size() < old_config::size)
        throw std::runtime_error("SYSINFO.DAT or CFGINFO.DAT too short");
    decode_old_system_info(info.data(), set.info);
    decode_old_config(config.data(), set.config);
    const std::vector<uint8_t> users = file("USERDESC.DAT"), heads = file("MSGHEAD.DAT"),
                               texts = file("MSGTEXT.DAT"), entries = file("UDHEAD.DAT"),
                               descriptions = file("UDDESC.DAT");
    for (int i = 0; i < set.info.user_count; ++i) {
        set.users.emplace_back();
        decode_old_user(users.data() + old_user::size * i, set.users.back());
    }
    for (int i = 0; i < set.info.message_count; ++i) {
        set.headers.emplace_back();
        decode_old_message_header(heads.data() + old_message::size * i, set.headers.back());
        // Text and header share the index i: with 1024-byte blocks the text of message 2 starts at
        // byte 2048.
        const uint8_t* block = texts.data() + old_text_block::size * i;
        set.texts.emplace_back(block, block + old_text_block::size);
    }
    for (int i = 0; i < set.info.file_entry_count; ++i) {
        set.entries.emplace_back();
        decode_old_file_entry(entries.data() + old_file_entry::size * i, set.entries.back());
        const uint8_t* block = descriptions.data() + old_description::size * i;
        set.descriptions.emplace_back(block, block + old_description::size);
    }
    return set;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> snapshot(const fs::path& dir) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& item : fs::directory_iterator(dir))
        files.emplace_back(item.path().filename().string(),
                           test_support::read_file(item.path().string()));
    // A directory iterator promises no order, so sorting by name is what makes two snapshots
    // comparable with ==.
    std::sort(files.begin(), files.end());
    return files;
}

// Positions are computed from the caller's record_length; the one in the header is only reported,
// so a test can compare the two. A file shorter than the header gives a result with all fields
// zero and no records.
RawDataFile read_data_file(const std::string& path, uint16_t record_length) {
    const std::vector<uint8_t> bytes = test_support::read_file(path);
    RawDataFile file;
    if (bytes.size() < data_header::size) return file;
    file.signature = get_u16(bytes.data() + data_header::signature);
    file.record_length = get_u16(bytes.data() + data_header::record_length);
    file.free_head = get_u16(bytes.data() + data_header::free_head);
    file.active_records = get_u16(bytes.data() + data_header::active_records);
    file.last_record = get_u16(bytes.data() + data_header::last_record);
    file.update_flag = bytes[data_header::update_flag];
    file.first_record = dat_header_records(record_length);
    // The counter is 32 bits wide because a 16-bit one would wrap at a last_record of 65535 and
    // the loop would never end.
    for (uint32_t r = file.first_record; r <= file.last_record; ++r) {
        // Record numbers count from the start of the file, header area included, so with 128-byte
        // records number 2 starts at byte 256.
        const std::size_t at = std::size_t(r) * record_length;
        // Stops at the first record that is not whole, so records can hold fewer entries than
        // last_record promises.
        if (at + record_length > bytes.size()) break;
        file.records.emplace_back(bytes.begin() + long(at),
                                  bytes.begin() + long(at + record_length));
    }
    return file;
}

namespace {

// Copies the closing NUL too and leaves the bytes behind it alone. The caller must keep the text
// within r, as there is no bounds check.
void text_at(std::vector<uint8_t>& r, std::size_t at, const char* text) {
    std::memcpy(r.data() + at, text, std::strlen(text) + 1);
}
// Stores the low byte first: 300 (0x012C) becomes 2C 01.
void word_at(std::vector<uint8_t>& r, std::size_t at, uint16_t value) {
    r[at] = uint8_t(value);
    r[at + 1] = uint8_t(value >> 8);
}

}  // namespace

// The size follows from the last table: ten entries of 30 bytes from offset 918 end at 1218. Bytes
// not set here are expected to be zero.
std::vector<uint8_t> expected_config_template() {
    std::vector<uint8_t> r(1218, 0);
    word_at(r, 2, 200);
    word_at(r, 4, 300);
    word_at(r, 6, 50);
    word_at(r, 8, 100);
    word_at(r, 12, 5);
    word_at(r, 16, 1);
    r[19] = 255;
    const uint16_t values[12] = {30, 60, 5, 10, 15, 255, 15, 255, 15, 255, 15, 255};
    // The twelve words fill offsets 22 to 45.
    for (int i = 0; i < 12; ++i) word_at(r, 22 + 2 * i, values[i]);
    r[48] = 0x43;
    r[49] = 0x17;
    text_at(r, 64, "* E-Mail *");
    text_at(r, 85, "General");
    // Entries 0 and 1 differ from the rest at e + 4, e + 12 and e + 13, and the last entry differs
    // at e + 7.
    for (int i = 0; i < 10; ++i) {
        const std::size_t e = 918 + 30 * i;
        word_at(r, e, 0x8000);
        r[e + 4] = i <= 1 ? 1 : 0;
        r[e + 5] = 80;
        r[e + 6] = 24;
        r[e + 7] = i <= 8 ? 12 : 28;
        r[e + 11] = 8;
        r[e + 12] = i <= 1 ? 32 : 0;
        r[e + 13] = i <= 1 ? 8 : 0;
    }
    text_at(r, 918 + 14, "IBM-PC/XT/AT");
    // With its NUL this text takes 16 bytes and ends exactly at the last byte of entry 1, offset
    // 977.
    text_at(r, 948 + 14, "Commodore Amiga");
    return r;
}

// The string tables adjoin: two of 31 bytes from 14, two of 41 from 76, two of 11 from 158, then
// two groups of 217 from 180 to 613. Everything after that stays zero.
std::vector<uint8_t> expected_node_template() {
    std::vector<uint8_t> r(1330, 0);
    word_at(r, 0, 0x3000);
    word_at(r, 2, 1);
    word_at(r, 4, 1);
    word_at(r, 8, 300);
    word_at(r, 10, 300);
    const char* results[7] = {"CONNECT\r\n",      "CONNECT 0600\r\n", "CONNECT 1200\r\n",
                              "CONNECT 2400\r\n", "CONNECT 4800\r\n", "CONNECT 9600\r\n",
                              "SPECIAL\r\n"};
    for (int p = 0; p < 2; ++p) {
        text_at(r, 14 + 31 * p, "ATS0=1E0Q0V1X1\r");
        text_at(r, 76 + 41 * p, "ATDT");
        text_at(r, 158 + 11 * p, "\r");
        // A group is seven strings of 31 bytes, which makes the 217: for p = 1 and k = 2 the
        // offset is 180 + 217 + 62 = 459.
        for (int k = 0; k < 7; ++k) text_at(r, 180 + 217 * p + 31 * k, results[k]);
    }
    return r;
}

}  // namespace v304
