// The board's texts are in code page 437, the character set of the DOS console;
// terminals today speak UTF-8. This is the one table between the two, used both
// ways: to show the board's texts and to store what the operator types.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Bytes 0 to 127 pass unchanged; 128 to 255 become their code page 437 characters.
std::string cp437_to_utf8(const std::string& bytes);

// UTF-8 text as code page 437 bytes, at most max_characters of them (characters,
// not bytes, are counted). ASCII passes unchanged; a character code page 437 lacks,
// and every byte that is not part of a well-formed UTF-8 sequence, becomes '?'.
std::string utf8_to_cp437(const std::string& utf8, std::size_t max_characters);

// The same, saying what was lost: how many characters became '?' and whether
// characters were left over past max_characters.
struct Cp437Text {
    std::string bytes;
    std::size_t replaced = 0;
    bool cut = false;
};
Cp437Text utf8_to_cp437_counted(const std::string& utf8, std::size_t max_characters);

// A name or path from the file system (or the command line), made safe to print
// as part of a line on a terminal: control characters (C0, DEL, and C1 written in
// UTF-8) and bytes that are not well-formed UTF-8 are written as \xHH, so that
// neither an escape sequence nor a line break in a name reaches the terminal.
std::string terminal_text(const std::string& text);

// Appends the UTF-8 form of a Unicode code point.
void append_utf8(std::string& out, char32_t cp);

// Decodes the well-formed UTF-8 sequence at text[i] into cp and returns its length,
// or 0 when there is none there (a stray continuation byte, an overlong form, a
// surrogate, a sequence cut short).
std::size_t utf8_decode(const std::string& text, std::size_t i, char32_t& cp);

// True when the terminal's locale (LC_ALL, LC_CTYPE or LANG, as setlocale reads
// them) has UTF-8 as its character set. The program's own locale is left as "C",
// so that nothing else it prints or reads changes with the environment.
bool terminal_speaks_utf8();

}  // namespace platform
