// File entry creation: lookup through the file-name key, the description
// prompt, measuring, text/binary by extension, and the add to the file area.
#include "shelver/entry.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "board/board_records.h"
#include "board/fail.h"
#include "board/status_explanation.h"
#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"
#include "platform/today.h"
#include "record_manager/record_manager.h"
#include "shelver/archive_description.h"

namespace shelver {

namespace {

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

// The operator's answers are read from descriptor 0 in blocks (answers piped in
// cost one read per block, not one per line).
char answers[16384];
std::size_t answers_at = 0, answers_end = 0;
bool answers_ended = false;

bool more_answers() {
    if (answers_ended) return false;
    std::fflush(stdout);
    for (;;) {
        const int64_t n = platform::read_some(0, answers, sizeof answers);
        if (n > 0) {
            answers_at = 0;
            answers_end = std::size_t(n);
            return true;
        }
        // An interrupt ends the answers as the end of input does.
        if (n < 0 && errno == EINTR && platform::interrupt_signal() == 0) continue;
        answers_ended = true;
        return false;
    }
}

// Reads one whole line; the newline is dropped, however long the line is, and
// so is the carriage return before it of a line typed with CR LF.
LineKind read_line(std::string& line) {
    line.clear();
    bool got_any = false;
    for (;;) {
        if (answers_at == answers_end && !more_answers()) break;
        got_any = true;
        const char* from = answers + answers_at;
        const void* newline = std::memchr(from, '\n', answers_end - answers_at);
        if (newline != nullptr) {
            const std::size_t length = std::size_t(static_cast<const char*>(newline) - from);
            line.append(from, length);
            answers_at += length + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return LineKind::line;
        }
        line.append(from, answers_end - answers_at);
        answers_at = answers_end;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return got_any && !line.empty() ? LineKind::line : LineKind::end_of_input;
}

// -1 when the file cannot be opened, as DOS callers expect. The size field is a
// signed 32-bit count; a longer file (which this system can hold and DOS could
// not) gets the largest count the field holds instead of a wrapped, wrong one.
int32_t size_field(int64_t size) {
    if (size > int64_t(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(size);
}

// What was lost on the way into the field is said, one line per fact.
void report_loss(const char* file_name, const platform::Cp437Text& stored) {
    if (!stored.cut && stored.replaced == 0) return;
    std::fflush(stdout);  // after the file's line, on a terminal as in a log
    if (stored.cut)
        std::fprintf(stderr,
                     "shelver: %s: the description is cut to its first %zu characters (the "
                     "field holds no more)\n",
                     file_name, DESCRIPTION_LENGTH);
    if (stored.replaced == 1)
        std::fprintf(stderr,
                     "shelver: %s: 1 character of the description is stored as ? (code page 437 "
                     "has no such character, or it is a control character)\n",
                     file_name);
    else if (stored.replaced > 1)
        std::fprintf(stderr,
                     "shelver: %s: %zu characters of the description are stored as ? (code page "
                     "437 has no such characters, or they are control characters)\n",
                     file_name, stored.replaced);
}

// A description the operator was not asked for: from the list, else (with --diz)
// from the archive itself.
std::optional<Description> given_description(const std::string& file_name,
                                             const std::string& file_path,
                                             const RunSettings& settings,
                                             const DescriptionList& list) {
    if (const Description* listed = list.find(file_name)) return *listed;
    if (settings.diz && has_archive_extension(file_name))
        if (std::optional<std::string> line = archive_description(file_path))
            return Description{*line, false};
    return std::nullopt;
}

// The stored description shown on the file's line as if it had been typed.
void show_description(const char* file_name, const std::string& stored, bool utf8_terminal) {
    const std::string shown = utf8_terminal ? platform::cp437_to_utf8(stored) : stored;
    std::printf("%-20s%s\n", file_name, shown.c_str());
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

// Puts text into a field of width bytes: cut to width - 1 bytes, then a zero.
void fill_field(char* field, std::size_t width, const std::string& text) {
    std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

EntryAnswer enter_file(const std::string& name, const std::string& file_path,
                       const std::function<int64_t()>& measure, const RunSettings& settings,
                       const DescriptionList& list) {
    FileAreaRecord record{};
    std::string file_name = upper_case(name);
    fill_field(record.file_name, sizeof record.file_name, file_name);
    key_name(record.file_name, sizeof record.file_name, record.key_name);
    if (is_listed(record.key_name)) return ENTRY_ALREADY_LISTED;

    if (const std::optional<Description> given =
            given_description(file_name, file_path, settings, list)) {
        const platform::Cp437Text stored = board_description(*given);
        show_description(record.file_name, stored.bytes, settings.utf8_terminal);
        report_loss(record.file_name, stored);
        fill_field(record.description, DESCRIPTION_LENGTH + 1, stored.bytes);
    } else if (settings.interactive) {
        // Sent at once, so that a log of a run cut short holds every file shown.
        std::printf("%-20s", record.file_name);
        std::fflush(stdout);
        std::string line;
        if (read_line(line) == LineKind::end_of_input || line.empty()) return ENTRY_STOP;
        // An interrupt while the line was typed stops the run as an empty line does;
        // what was typed of the line is not taken.
        if (platform::interrupt_signal() != 0) return ENTRY_STOP;
        if (line[0] == ' ') return ENTRY_SHOWN;
        // The board's texts are code page 437; a UTF-8 terminal's characters are
        // stored as such, counted as characters. Other bytes are kept as typed.
        platform::Cp437Text stored;
        if (settings.utf8_terminal) {
            stored = platform::utf8_to_cp437_counted(line, DESCRIPTION_LENGTH);
        } else {
            stored.bytes = line.substr(0, DESCRIPTION_LENGTH);
            stored.cut = line.size() > DESCRIPTION_LENGTH;
        }
        report_loss(record.file_name, stored);
        fill_field(record.description, DESCRIPTION_LENGTH + 1, stored.bytes);
    } else {
        std::printf("%s\n", record.file_name);
    }

    record.size = size_field(measure());
    record.status = RECORD_LIVE;
    record.flags = FILE_AVAILABLE;
    if (is_binary(file_name, settings.binary_mode)) record.flags |= FILE_BINARY;
    platform::CalendarDate date = platform::today();
    record.upload_date = board_date(date.year, date.month, date.day);
    record.area = static_cast<uint8_t>(settings.area & 0xFF);
    record.entry_class = static_cast<uint8_t>(settings.entry_class & 0xFF);
    record.use_count = 0;
    fill_field(record.uploader, sizeof record.uploader, "Sysop");

    encode_file_area_record(record, record_buffer);
    if (isam_add(FILE_AREA_DATA, record_buffer) != 0) {
        std::fflush(stdout);  // the file's line before the failure that ends the run
        fail("Can't add specified file",
             platform::terminal_text(failure_line("shelver", rm_isam_failure())));
    }
    return ENTRY_SHOWN;
}

}  // namespace shelver
