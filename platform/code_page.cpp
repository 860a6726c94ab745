// Code page 437 to and from UTF-8 through one table of the upper 128 characters.
#include "platform/code_page.h"

#include <cstdint>

namespace platform {

namespace {

// Unicode code points of code page 437 bytes 128 to 255.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The code page 437 byte of a character, or '?' when it has none. Characters
// that code page 437 shows in place of control bytes (a smiling face for 1, ...)
// are not stored as control bytes: they become '?' too.
char cp437_byte(char32_t cp) {
    if (cp < 0x80) return char(cp);
    // The position in the table plus 0x80 is the byte, the reverse of the lookup in cp437_to_utf8:
    // U+00E9 stands at index 2 and gives 0x82.
    for (std::size_t i = 0; i < 128; ++i)
        if (CP437_HIGH[i] == cp) return char(0x80 + i);
    return '?';
}

}  // namespace

// Picks the shortest form that holds the code point. The value is not checked, so the caller must
// pass a valid code point, at most 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+2592 gives E2 96 92: the top 4 bits, then two groups of 6.
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string cp437_to_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Plain char may be signed; without the cast bytes from 0x80 up could be negative, pass
        // the test below and be copied as they are.
        const uint8_t b = uint8_t(c);
        if (b < 0x80)
            out += c;
        else
            append_utf8(out, CP437_HIGH[b - 0x80]);
    }
    return out;
}

std::size_t utf8_decode(const std::string& text, std::size_t i, char32_t& cp) {
    // Past the end this yields 0, which is no continuation byte, so a sequence cut short fails the
    // range checks without a length test. With i itself at the end the result would be a NUL of
    // length 1, so callers must keep i inside the text.
    const auto byte = [&](std::size_t k) { return k < text.size() ? uint8_t(text[k]) : 0; };
    const uint8_t b = byte(i);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
        // After E0 a lower second byte would be an overlong form; after ED a higher one would be a
        // surrogate.
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
        // F0 needs 0x90 or more to reach 0x10000, and F4 at most 0x8F to stay within 0x10FFFF.
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // On this failure cp already holds the lead byte's bits, so it means something only when the
    // returned length is not 0.
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const uint8_t c = byte(i + k);
        if (k > 1 && (c < 0x80 || c > 0xBF)) return 0;
        // C3 A9 starts with cp = 3 and becomes 3 * 64 + 0x29 = 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    return length;
}

Cp437Text utf8_to_cp437_counted(const std::string& utf8, std::size_t max_characters) {
    Cp437Text out;
    std::size_t i = 0;
    while (i < utf8.size() && out.bytes.size() < max_characters) {
        char32_t cp = 0;
        const std::size_t length = utf8_decode(utf8, i, cp);
        const char byte = length == 0 ? '?' : cp437_byte(cp);
        if (byte == '?' && (length == 0 || cp != U'?')) ++out.replaced;
        out.bytes += byte;
        i += length == 0 ? 1 : length;
    }
    out.cut = i < utf8.size();
    return out;
}

std::string utf8_to_cp437(const std::string& utf8, std::size_t max_characters) {
    return utf8_to_cp437_counted(utf8, max_characters).bytes;
}

std::string terminal_text(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](uint8_t b) {
        out += "\\x";
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x20 || b == 0x7F) {
            escape(b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = utf8_decode(text, i, cp);
        if (length == 0 || (cp >= 0x80 && cp <= 0x9F)) {
            for (std::size_t k = 0; k < (length == 0 ? 1 : length); ++k) escape(uint8_t(text[i + k]));
            i += length == 0 ? 1 : length;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace platform
