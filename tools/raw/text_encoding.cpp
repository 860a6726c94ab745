// Host text to UTF-8, JSON escaping and CSV quoting for the operator tools.
#include "tools/raw/text_encoding.h"

#include <cstdio>

#include "platform/code_page.h"

namespace raw {

std::string field_text(const uint8_t* field, std::size_t width) {
    // The width bound comes first because a full field has no NUL to stop at.
    std::size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

std::string host_text_to_utf8(const std::string& bytes) {
    std::string out;
    // The loop header has no increment: each branch moves i itself, by a whole sequence or by one
    // bad byte. The bytes 41 FF 42 come out as 41, EF BF BD, 42, so decoding resumes right after
    // the bad byte.
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t length = platform::utf8_decode(bytes, i, cp);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

std::string json_quote(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below. As uint8_t, 0xC3 is 195 and is copied unchanged.
        uint8_t b = uint8_t(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (b < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", b);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string csv_field(const std::string& utf8) {
    // The empty check has to come first, since front() and back() are undefined on an empty
    // string. Only a space counts as a blank here; a leading tab does not cause quoting.
    bool quote = !utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ');
    for (char c : utf8)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
    if (!quote) return utf8;
    std::string out = "\"";
    for (char c : utf8) {
        // The extra quote goes in ahead of the original, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace raw
