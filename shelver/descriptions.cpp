// Description lists and the conversion of every description into the board's
// field: code page 437, no control characters, 40 characters.
#include "shelver/descriptions.h"

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"

namespace shelver {

namespace {

// Far above any file list (a line per file of an area of 65535): what is longer
// is not one, and is not read into memory whole.
constexpr std::size_t LIST_LIMIT = std::size_t(64) << 20;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_control(uint8_t b) {
    return b < 0x20 || b == 0x7F;
}

bool valid_utf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t length = platform::utf8_decode(bytes, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

}  // namespace

std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

platform::Cp437Text board_description(const Description& description) {
    platform::Cp437Text out;
    if (description.utf8) {
        out = platform::utf8_to_cp437_counted(description.text, DESCRIPTION_LENGTH);
    } else {
        out.bytes = description.text.substr(0, DESCRIPTION_LENGTH);
        out.cut = description.text.size() > DESCRIPTION_LENGTH;
    }
    for (char& c : out.bytes)
        if (is_control(uint8_t(c))) {
            c = '?';
            ++out.replaced;
        }
    return out;
}

void DescriptionList::read(const std::string& bytes) {
    const bool utf8 = valid_utf8(bytes);
    // An editor's byte-order mark is not part of the first name.
    std::size_t at = utf8 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A DOS text file may end with its end-of-file mark.
        if (const std::size_t mark = line.find('\x1A'); mark != std::string::npos)
            line.erase(mark);
        if (line.empty() || is_blank(line[0]) || line[0] == '|') continue;
        std::size_t name_end = 0;
        while (name_end < line.size() && !is_blank(line[name_end])) ++name_end;
        const std::string description = trimmed(line.substr(name_end));
        if (description.empty()) continue;
        by_name_.emplace(upper_case(line.substr(0, name_end)), Description{description, utf8});
    }
}

const Description* DescriptionList::find(const std::string& upper_name) const {
    const auto found = by_name_.find(upper_name);
    return found == by_name_.end() ? nullptr : &found->second;
}

bool load_description_list(const std::string& name, DescriptionList& list, std::string& fault) {
    const int fd = platform::open_regular(name, platform::Access::read);
    if (fd < 0) {
        fault = platform::terminal_text(platform::open_failure_line(
            "shelver", platform::last_open_failure(), "name the list of descriptions with --list"));
        return false;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const int64_t n = platform::read_some(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            platform::close_file(fd);
            fault = "shelver: " + platform::terminal_text(name) + ": " + std::strerror(error) +
                    " (the list of descriptions could not be read)";
            return false;
        }
        if (n == 0) break;
        bytes.append(chunk, std::size_t(n));
        if (bytes.size() > LIST_LIMIT) {
            platform::close_file(fd);
            fault = "shelver: " + platform::terminal_text(name) +
                    ": too long for a list of descriptions (a list is at most 64 MB)";
            return false;
        }
    }
    platform::close_file(fd);
    list.read(bytes);
    return true;
}

}  // namespace shelver
