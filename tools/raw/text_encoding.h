// Text encodings of the operator tools' output: JSON string escaping and CSV field
// quoting of UTF-8 text (the board's 8-bit texts become UTF-8 through the code page
// table of platform/code_page.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace raw {

// The bytes of a fixed-width text field up to its first NUL (or the whole field).
std::string field_text(const uint8_t* field, std::size_t width);

// Text of the host system (a directory name, a message holding one) as UTF-8:
// well-formed UTF-8 sequences pass, every other byte becomes U+FFFD.
std::string host_text_to_utf8(const std::string& bytes);

// A JSON string literal (with the quotes) for UTF-8 text.
std::string json_quote(const std::string& utf8);

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote, a line
// break or leading or trailing blanks; otherwise as it is.
std::string csv_field(const std::string& utf8);

}  // namespace raw
