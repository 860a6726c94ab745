// File entry creation: lookup through the file-name key, the description
// prompt, measuring, text/binary by extension, and the add to the file area.
#include "shelver/entry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/board_records.h"
#include "board/fail.h"
#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/regular_file.h"
#include "platform/today.h"
#include "record_manager/record_manager.h"

namespace shelver {

namespace {

constexpr std::size_t DESCRIPTION_LENGTH = 40;

constexpr const char* TEXT_EXTENSIONS[] = {"ASC", "TXT", "DOC", "DIR", "PAS", "ASM", "MAC",
                                           "BAT", "PRN", "LST", "HEX", "ME",  "C",   "H"};

// The record layer keeps the current record by reference to the caller's
// buffer, so both buffers live as long as the program.
uint8_t lookup_buffer[file_area::size];
uint8_t record_buffer[file_area::size];

std::string upper_case(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return result;
}

bool is_listed(const char (&key)[KEY_NAME_WIDTH]) {
    return isam_find_equal(FILE_NAME_KEY, reinterpret_cast<const uint8_t*>(key), lookup_buffer) ==
           0;
}

enum class LineKind { end_of_input, line };

// Reads one whole line; only the newline is dropped, however long it is.
LineKind read_line(std::string& line) {
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return c == EOF && line.empty() ? LineKind::end_of_input : LineKind::line;
}

// -1 when the file cannot be opened, as DOS callers expect. The size field is a
// signed 32-bit count; a longer file (which this system can hold and DOS could
// not) gets the largest count the field holds instead of a wrapped, wrong one.
// Only a regular file is measured: a FIFO or device put in the file's place since
// the scan cannot be opened (it is refused without waiting on it).
int32_t measure_file(const std::string& name, const std::string& file_path) {
    const int fd = platform::open_regular_exact(file_path, platform::Access::read, name);
    if (fd < 0) return -1;
    uint64_t size = 0;
    const bool measured = platform::file_size(fd, &size);
    platform::close_file(fd);
    if (!measured) return -1;
    if (size > uint64_t(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(size);
}

bool is_binary(const std::string& file_name, int16_t binary_mode) {
    if (binary_mode == 1) return true;
    if (binary_mode == 0) return false;
    std::size_t dot = file_name.find('.');
    if (dot == std::string::npos) return true;
    std::string extension = file_name.substr(dot + 1);
    for (const char* text_extension : TEXT_EXTENSIONS)
        if (extension == text_extension) return false;
    return true;
}

void copy_text(char* field, std::size_t width, const std::string& text) {
    std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

EntryAnswer enter_file(const std::string& name, const std::string& file_path,
                       const RunSettings& settings) {
    FileAreaRecord record{};
    std::string file_name = upper_case(name);
    copy_text(record.file_name, sizeof record.file_name, file_name);
    key_name(record.file_name, sizeof record.file_name, record.key_name);
    if (is_listed(record.key_name)) return ENTRY_ALREADY_LISTED;

    if (settings.interactive) {
        std::printf("%-20s", record.file_name);
        std::fflush(stdout);
        std::string line;
        if (read_line(line) == LineKind::end_of_input || line.empty()) return ENTRY_STOP;
        // An interrupt while the line was typed stops the run as an empty line does;
        // what was typed of the line is not taken.
        if (platform::interrupt_signal() != 0) return ENTRY_STOP;
        if (line[0] == ' ') return ENTRY_SHOWN;
        // The board's texts are code page 437; a UTF-8 terminal's characters are
        // stored as such, counted as characters.
        const std::string description = settings.utf8_terminal
                                            ? platform::utf8_to_cp437(line, DESCRIPTION_LENGTH)
                                            : line.substr(0, DESCRIPTION_LENGTH);
        copy_text(record.description, DESCRIPTION_LENGTH + 1, description);
    } else {
        std::printf("%s\n", record.file_name);
    }

    record.size = measure_file(name, file_path);
    record.status = RECORD_LIVE;
    record.flags = FILE_AVAILABLE;
    if (is_binary(file_name, settings.binary_mode)) record.flags |= FILE_BINARY;
    platform::CalendarDate date = platform::today();
    record.upload_date = board_date(date.year, date.month, date.day);
    record.area = static_cast<uint8_t>(settings.area & 0xFF);
    record.entry_class = static_cast<uint8_t>(settings.entry_class & 0xFF);
    record.use_count = 0;
    copy_text(record.uploader, sizeof record.uploader, "Sysop");

    encode_file_area_record(record, record_buffer);
    if (isam_add(FILE_AREA_DATA, record_buffer) != 0) fail("Can't add specified file");
    return ENTRY_SHOWN;
}

}  // namespace shelver
