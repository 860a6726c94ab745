// crvgen: writes a sample version 3.04 data set (the twelve files UPLEVEL converts)
// into a directory, deterministically from a seed, for tests, demonstrations and
// benchmarks. Usage: crvgen [--seed N] [--users N] [--messages N] [--files N]
//                           [--max-text N] DIR
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "board/old_records.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/program_info.h"
#include "platform/program_start.h"
#include "platform/standard_output.h"
#include "tools/seeded_random.h"

namespace {

using sample::Random;

// The generator draws from this table and the ones below. Adding, removing or reordering entries
// changes the data that a given seed produces.
const char* const first_names[] = {
    "John",  "Mary",   "Peter", "Susan", "David",  "Linda", "Robert", "Karen",  "Michael",
    "Nancy", "Thomas", "Betty", "James", "Helen",  "Frank", "Carol",  "George", "Ruth",
    "Paul",  "Sharon", "Mark",  "Laura", "Steven", "Diane", "Kevin",  "Julie",  "Brian"};
const char* const middle_names[] = {"A.",  "B.",  "J.",    "Lee", "Ann", "Marie",
                                    "Ray", "Van", "Louis", "M.",  "T.",  "de la"};
const char* const last_names[] = {
    "Smith",   "Johnson", "Miller", "Davis",   "Wilson", "Moore",    "Taylor",  "Anderson",
    "Thomas",  "Jackson", "White",  "Harris",  "Martin", "Thompson", "Garcia",  "Clark",
    "Lewis",   "Walker",  "Hall",   "Allen",   "Young",  "King",     "Wright",  "Lopez",
    "Hill",    "Scott",   "Green",  "Adams",   "Baker",  "Nelson",   "Carter",  "Mitchell",
    "Roberts", "Turner",  "Parker", "Collins", "Evans",  "Edwards",  "Stewart", "Morris"};
const char* const cities[] = {"Springfield, IL", "Portland, OR",   "Austin, TX",     "Madison, WI",
                              "Boulder, CO",     "Albany, NY",     "Tucson, AZ",     "Raleigh, NC",
                              "Salem, MA",       "Des Moines, IA", "Fort Wayne, IN", "Eugene, OR"};
const char* const words[] = {
    "the",     "board", "modem",  "file",    "upload",  "download", "message", "reply",
    "system",  "sysop", "night",  "call",    "baud",    "archive",  "program", "disk",
    "version", "new",   "old",    "area",    "thanks",  "please",   "anyone",  "know",
    "where",   "find",  "driver", "printer", "game",    "update",   "zmodem",  "xmodem",
    "fast",    "slow",  "line",   "busy",    "weekend", "meeting",  "club",    "software"};
const char* const subjects[] = {"Hello all",       "Need help",    "New files",
                                "Modem trouble",   "For sale",     "Meeting Friday",
                                "Re: Need help",   "Game scores",  "Printer driver",
                                "Welcome aboard!", "Upload ratio", "Questions"};
// Only the first three letters reach a file name, so GAME becomes GAM. Entries need at least three
// letters to keep the names equally long.
const char* const file_words[] = {"GAME", "UTIL", "DISK", "TERM", "EDIT", "PRNT", "ARC",
                                  "PAK",  "DOOM", "CHES", "TAX",  "FONT", "MUSE", "VIEW"};
const char* const extensions[] = {"ZIP", "ARC", "TXT", "EXE", "LZH", "GIF", "DOC", "COM"};

// Stores text into a fixed field of width bytes, cut to width - 1 and NUL-terminated.
void set_text(uint8_t* field, std::size_t width, const std::string& text) {
    // Clearing the whole field first gives the terminating NUL and leaves no stray bytes behind a
    // short text. With a width of 4, ABCDE is stored as ABC and a NUL. The width must be at least
    // 1, since width - 1 is unsigned.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::string person_name(Random& random) {
    std::string name = random.pick(first_names);
    if (random.chance(30)) name += std::string(" ") + random.pick(middle_names);
    name += std::string(" ") + random.pick(last_names);
    // The longest name the tables allow now has 22 characters, such as Michael Marie Thompson (7 +
    // 1 + 5 + 1 + 8), so the cut takes effect only if longer entries are added.
    return name.substr(0, 24);
}

// Days stop at 28 so that every month, February included, has the day that is drawn.
uint16_t random_date(Random& random) {
    return board_date(int(random.range(1985, 1993)), int(random.range(1, 12)),
                      int(random.range(1, 28)));
}

// The defaults are repeated as text in OPTIONS, and the limits appear there, in usage and in
// parse_options. A change to one has to be made in all of them.
struct Options {
    uint64_t seed = 1;
    long users = 50;
    long messages = 100;
    long files = 40;
    long max_text = 1020;
    std::string dir;
};

constexpr platform::OptionHelp OPTIONS[] = {
    {"--seed N", "the seed, 0 to 2147483647 (default 1)"},
    {"--users N", "how many users, 0 to 32767 (default 50)"},
    {"--messages N", "how many messages, 0 to 32767 (default 100)"},
    {"--files N", "how many file entries, 0 to 32767 (default 40)"},
    {"--max-text N", "the longest message text in bytes, 1 to 1024 (default 1020)"},
    {"DIR", "the directory the twelve 3.04 files are written into"},
};
constexpr platform::ProgramInfo PROGRAM = {
    "crvgen", "[--seed N] [--users N] [--messages N] [--files N] [--max-text N] DIR",
    "Writes a sample version 3.04 data set, the same for the same seed and counts.", OPTIONS};

// Does not return, so the callers below can use it in the middle of a check without handling a
// result.
[[noreturn]] void usage() {
    platform::print_usage(stderr, PROGRAM);
    std::fprintf(stderr, "  counts 0..32767, --max-text 1..1024 (largest message text in bytes)\n");
    std::exit(platform::EXIT_FATAL);
}

long number_argument(const char* text, long lo, long hi) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // end == text rejects an argument without digits, and *end != 0 rejects trailing characters as
    // in 12x. The bounds are inclusive.
    if (end == text || *end != 0 || value < lo || value > hi) usage();
    return value;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's own step then
        // passes over it. With --users 5 DIR, i goes from --users to 5 here, and the loop
        // continues at DIR. A value such as -5 is judged by its range and not taken for an option.
        auto value = [&](long lo, long hi) {
            if (i + 1 >= argc) usage();
            return number_argument(argv[++i], lo, hi);
        };
        if (arg == "--seed")
            options.seed = uint64_t(value(0, 2147483647));
        else if (arg == "--users")
            options.users = value(0, 32767);
        else if (arg == "--messages")
            options.messages = value(0, 32767);
        else if (arg == "--files")
            options.files = value(0, 32767);
        else if (arg == "--max-text")
            options.max_text = value(1, 1024);
        else if (!arg.empty() && arg[0] == '-')
            usage();
        else if (options.dir.empty())
            options.dir = arg;
        else
            usage();
    }
    // Checked only after the loop, because the directory may stand before, between or after the
    // options. A second directory has already been refused above.
    if (options.dir.empty()) usage();
    return options;
}

class Output {
   public:
    // Creates the file or empties an existing one. Binary mode matters on Windows, where text mode
    // would add a carriage return to every byte of value 10. A failure ends the program, so the
    // other methods can rely on an open file.
    Output(const std::filesystem::path& path) : file_(std::fopen(path.string().c_str(), "wb")) {
        if (file_ == nullptr) {
            std::fprintf(stderr, "crvgen: cannot create %s\n", path.string().c_str());
            std::exit(1);
        }
        path_ = path.string();
    }
    // Written bytes may still sit in the stream's buffer, so a full disk can show up only at the
    // close. Ignoring this result would report a truncated file as a success.
    ~Output() {
        if (std::fclose(file_) != 0) fatal();
    }
    void put(const uint8_t* bytes, std::size_t size) {
        if (std::fwrite(bytes, 1, size, file_) != size) fatal();
    }

   private:
    // std::exit does not run the destructors of local objects, so a failed put does not lead on to
    // a second report from ~Output.
    [[noreturn]] void fatal() {
        std::fprintf(stderr, "crvgen: cannot write %s\n", path_.c_str());
        std::exit(1);
    }
    std::FILE* file_;
    std::string path_;
};

void write_system_info(const Options& options, Random& random, const std::filesystem::path& dir) {
    OldSystemInfo info{};
    // The narrowing loses nothing, because parse_options keeps the three counts within 0 to 32767,
    // the positive range of int16_t.
    info.message_count = int16_t(options.messages);
    info.user_count = int16_t(options.users);
    info.file_entry_count = int16_t(options.files);
    info.info_long = uint32_t(random.next());
    uint8_t raw[old_system_info::size];
    encode_old_system_info(info, raw);
    // The fields UPLEVEL does not read hold values too, as a live board's would.
    for (std::size_t i : {0u, 1u, 2u, 3u, 10u, 11u, 20u, 21u}) raw[i] = uint8_t(random.next());
    // The temporary Output is destroyed at the end of this statement, so the file is closed and
    // checked before the function returns.
    Output(dir / "SYSINFO.DAT").put(raw, sizeof raw);
}

// Fills the configuration from fixed sample texts and bounded random numbers, then encodes it as
// one record. The static objects keep their contents between calls, which does not matter while
// main calls this once.
void write_config(Random& random, const std::filesystem::path& dir) {
    namespace o = old_config;
    static OldConfig config{};
    config.carried_words[0] = 180;
    config.carried_words[1] = 240;
    config.carried_words[2] = uint16_t(random.range(10, 90));
    config.carried_words[3] = uint16_t(random.range(50, 200));
    config.carried_byte_a = uint8_t(random.range(0, 3));
    config.carried_byte_b = uint8_t(random.range(100, 255));
    config.config_word = uint16_t(random.range(1, 8));
    config.node_word_a = uint16_t(random.range(1, 4));
    config.node_word_b = uint16_t(random.range(1, 4));
    for (auto& value : config.config_values) value = uint16_t(random.range(1, 255));
    set_text(config.config_text, o::config_text_width, "SAMPLE BBS");
    const char* const areas[] = {"* E-Mail *", "General",  "Programming", "Games",
                                 "For Sale",   "Hardware", "Modems",      "Local News"};
    // The first eight areas get a name and an attribute from 1 to 0x7F, so never zero and never
    // with the top bit set. The remaining areas get an empty name and attribute 0.
    for (std::size_t i = 0; i < o::area_count; ++i) {
        config.area_attributes[i] = uint8_t(i < 8 ? random.range(1, 0x7F) : 0);
        set_text(config.area_names[i], o::area_name_width, i < 8 ? areas[i] : "");
    }
    const char* const results[3] = {"CONNECT\r\n", "CONNECT 300\r\n", "CONNECT 1200\r\n"};
    for (std::size_t p = 0; p < o::profile_count; ++p) {
        set_text(config.init_string[p], o::init_string_width, p == 0 ? "ATZ\r" : "AT&F S0=1\r");
        set_text(config.dial_prefix[p], o::dial_prefix_width, "ATDT");
        set_text(config.dial_suffix[p], o::dial_suffix_width, "|");
        // Indexes results directly, so result_strings_per_block must not exceed the three strings
        // listed there.
        for (std::size_t k = 0; k < o::result_strings_per_block; ++k)
            set_text(config.result_strings[p][k], o::result_string_width, results[k]);
        config.profile_value[p] = p == 0 ? 1200 : 2400;
        config.profile_byte[p] = uint8_t(random.range(0, 9));
    }
    for (auto& byte : config.entry_bytes) byte = uint8_t(random.range(0, 255));
    const char* const entries[] = {"Main menu", "Messages", "Files", "Bulletins", "Goodbye"};
    // Only the first five entries get texts, from Press A for j = 0 to Press E for j = 4. The
    // flags are random for all entries, including the unnamed ones.
    for (std::size_t j = 0; j < o::entry_count; ++j) {
        config.entry_flags[j] = uint16_t(random.next());
        set_text(config.entry_name[j], o::entry_name_width, j < 5 ? entries[j] : "");
        set_text(config.entry_text[j], o::entry_text_width,
                 j < 5 ? std::string("Press ") + char('A' + j) : "");
    }
    static uint8_t raw[o::size];
    encode_old_config(config, raw);
    Output(dir / "CFGINFO.DAT").put(raw, sizeof raw);
}

// Writes one fixed-size record per user, with no header, so user i lies at i times old_user::size.
// With zero users the file is still created, but empty.
void write_users(const Options& options, Random& random, const std::filesystem::path& dir) {
    Output out(dir / "USERDESC.DAT");
    for (long i = 0; i < options.users; ++i) {
        OldUser user{};
        user.flags = uint16_t(random.next());
        set_text(user.name, old_user::name_width, person_name(random));
        set_text(user.text_a, old_user::text_a_width, random.pick(cities));
        char phone[16];
        // Both numbers are padded with zeros, so 200 and 42 give 200-0042. The result has 8
        // characters and fits the buffer with its NUL.
        std::snprintf(phone, sizeof phone, "%03u-%04u", random.range(200, 999),
                      random.range(0, 9999));
        set_text(user.text_b, old_user::text_b_width, phone);
        user.word_c = uint16_t(random.range(0, 60));
        user.word_d = uint16_t(random.range(0, 2000));
        user.user_long = uint32_t(random.next());
        user.word_e = uint16_t(random.range(0, 255));
        user.word_a = uint16_t(random.range(0, 100));
        for (auto& word : user.words) word = uint16_t(random.next());
        user.byte_a = uint8_t(random.range(0, 255));
        for (auto& byte : user.bytes) byte = uint8_t(random.next());
        user.byte_b = uint8_t(random.range(0, 255));
        user.byte_c = uint8_t(random.range(0, 255));
        user.byte_d = uint8_t(random.range(0, 255));
        uint8_t raw[old_user::size];
        encode_old_user(user, raw);
        out.put(raw, sizeof raw);
    }
}

// A message text of about target bytes: NUL-terminated lines of words, then one
// more NUL, at least 1 and at most target bytes long.
std::size_t make_text(Random& random, std::size_t target, uint8_t* block) {
    std::size_t length = 0;
    // Another line needs at least three bytes: one character, its NUL and the final NUL. A target
    // of 1 or 2 therefore skips the loop and gives only the final NUL, an empty text.
    while (length + 2 < target) {
        std::string line;
        // The subtraction reserves the line's NUL and the final one. With target 30 and length 0
        // the line may take at most 28 characters, and 28 + 1 + 1 is exactly 30. The loop
        // condition keeps the result at 1 or more.
        const std::size_t line_limit =
            std::min<std::size_t>(random.range(20, 72), target - length - 2);
        while (line.size() < line_limit) {
            std::string word = random.pick(words);
            if (!line.empty()) word = " " + word;
            // The first word that does not fit ends the line; no shorter one is tried. The test
            // counts the leading blank, so a line never ends in one.
            if (line.size() + word.size() > line_limit) break;
            line += word;
        }
        // Near the end of the target the limit can be shorter than the word drawn, leaving no
        // text. An empty line would mark the end of the message too early, so filler takes its
        // place: a limit of 2 gives xx.
        if (line.empty()) line = std::string(line_limit, 'x');
        std::memcpy(block + length, line.data(), line.size());
        length += line.size();
        block[length++] = 0;
    }
    block[length++] = 0;  // the empty line that ends the text: length <= target <= limit
    return length;
}

// Each pass adds one record to both files, which keeps header and text under the same record
// number, as the export of 3.04 messages expects.
void write_messages(const Options& options, Random& random, const std::filesystem::path& dir) {
    Output heads(dir / "MSGHEAD.DAT");
    Output texts(dir / "MSGTEXT.DAT");
    const std::size_t limit = std::size_t(options.max_text);
    for (long i = 0; i < options.messages; ++i) {
        OldMessageHeader header{};
        header.flags = uint16_t(random.next());
        set_text(header.text_a, old_message::text_width, person_name(random));
        set_text(header.text_b, old_message::text_width,
                 random.chance(20) ? std::string("All") : person_name(random));
        set_text(header.text_c, old_message::text_width, random.pick(subjects));
        header.msg_byte = uint8_t(random.range(1, 16));
        // Message numbers start at 1 while records start at 0, so record 0 holds message 1.
        header.msg_number = int32_t(i + 1);
        header.msg_word = uint16_t(random.range(0, 500));
        header.seconds = int32_t(random.range(0, 90000));
        header.msg_long = uint32_t(random.next());
        for (auto& byte : header.msg_block) byte = uint8_t(random.next());
        uint8_t raw[old_message::size];
        encode_old_message_header(header, raw);
        heads.put(raw, sizeof raw);

        static uint8_t block[old_text_block::size];
        // Leftovers of earlier texts behind the final NUL, as an editor leaves them.
        for (auto& byte : block) byte = random.chance(50) ? 0 : uint8_t(random.range(32, 126));
        // Kinds 1 to 10 keep this target and give an empty text. Kinds 11 to 60 go up to 253 bytes
        // or the limit, whichever is smaller, and 61 to 100 up to the full limit. With --max-text
        // 100 the last two groups have the same range.
        std::size_t target = 1;
        const uint32_t kind = random.range(1, 100);
        if (kind > 10 && kind <= 60)
            target = random.range(1, uint32_t(std::min<std::size_t>(limit, 253)));
        else if (kind > 60)
            target = random.range(1, uint32_t(limit));
        // The length returned is not needed, since the whole block is written every time. The
        // block must hold at least 1024 bytes, the largest limit that parse_options accepts.
        make_text(random, target, block);
        texts.put(block, sizeof block);
    }
}

void write_file_area(const Options& options, Random& random, const std::filesystem::path& dir) {
    Output heads(dir / "UDHEAD.DAT");
    Output descriptions(dir / "UDDESC.DAT");
    for (long i = 0; i < options.files; ++i) {
        OldFileEntry entry{};
        entry.flags = uint16_t(random.next());
        set_text(entry.uploader, old_file_entry::uploader_width, person_name(random));
        // The number makes every name unique, so the unique file-name key accepts it.
        char name[32];
        const uint32_t kind = random.range(1, 100);
        const char* extension = kind <= 6    ? "UD"
                                : kind <= 8  ? "ud"
                                : kind <= 10 ? "UDX"
                                             : random.pick(extensions);
        std::snprintf(name, sizeof name, "%.3s%05d.%s", random.pick(file_words), int(i), extension);
        set_text(entry.file_name, old_file_entry::file_name_width, name);
        std::string entry_name = name;
        if (random.chance(20))
            for (char& c : entry_name) c = char(std::tolower(static_cast<unsigned char>(c)));
        set_text(entry.entry_name, old_file_entry::entry_name_width, entry_name);
        entry.upload_date = random_date(random);
        entry.size = int32_t(random.range(100, 2000000));
        entry.use_count = uint16_t(random.range(0, 400));
        entry.entry_class = uint8_t(random.range(0, 15));
        entry.area = uint8_t(random.range(1, 8));
        uint8_t raw[old_file_entry::size];
        encode_old_file_entry(entry, raw);
        heads.put(raw, sizeof raw);

        uint8_t description[old_description::size] = {};
        std::string text;
        const uint32_t wanted = random.chance(10) ? 0 : random.range(5, 70);
        while (text.size() < wanted) {
            if (!text.empty()) text += ' ';
            text += random.pick(words);
        }
        std::memcpy(description, text.data(), std::min(text.size(), sizeof description - 1));
        descriptions.put(description, sizeof description);
    }
}

// Files that UPLEVEL only renames and deletes: small, but not empty.
void write_placeholder(const std::filesystem::path& path, Random& random) {
    uint8_t bytes[128];
    for (auto& byte : bytes) byte = uint8_t(random.next());
    Output(path).put(bytes, sizeof bytes);
}

}  // namespace

static int run_tool(int argc, char** argv) {
    platform::start_program(argc, argv);
    platform::line_buffered_stdout();
    if (platform::answered_help_or_version(argc, argv, PROGRAM)) return platform::EXIT_DONE;
    const Options options = parse_options(argc, argv);
    std::error_code error;
    std::filesystem::create_directories(options.dir, error);
    if (error) {
        std::fprintf(stderr, "crvgen: cannot create directory %s\n", options.dir.c_str());
        return 1;
    }
    const std::filesystem::path dir = options.dir;
    Random random(options.seed);
    write_config(random, dir);
    write_system_info(options, random, dir);
    write_users(options, random, dir);
    write_messages(options, random, dir);
    write_file_area(options, random, dir);
    for (const char* name :
         {"MSGKEY.DAT", "USERKEY.DAT", "UDKEY1.DAT", "UDKEY2.DAT", "USERLOG.DAT"})
        write_placeholder(dir / name, random);
    std::printf("crvgen: %ld users, %ld messages, %ld file entries in %s\n", options.users,
                options.messages, options.files, options.dir.c_str());
    return 0;
}

// A summary the output could not take (a full disk) is no summary.
int main(int argc, char** argv) {
    const int result = run_tool(argc, argv);
    if (!platform::standard_output_complete(
            "crvgen", "the report", "run this again"))
        return platform::EXIT_FATAL;
    return result;
}
