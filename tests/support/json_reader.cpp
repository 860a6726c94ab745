// Recursive-descent JSON reader for the tests of the JSON-writing tools.
#include "tests/support/json_reader.h"

#include <cstdlib>

#include "platform/code_page.h"

namespace test_support {
namespace {

// Parses JSON text into a Json tree by recursive descent over one shared position, pos_. The
// character that peek returns picks the parser for a value, and objects and arrays call back into
// value() for their contents. Each parser leaves pos_ just past what it consumed, which is where
// the next one starts. Errors throw runtime_error with the current offset, so no partial tree
// reaches the caller. Numbers are limited to integers.
class Reader {
   public:
    explicit Reader(const std::string& text) : text_(text) {}

    Json document() {
        Json value = this->value();
        skip_blanks();
        // One value must fill the whole text: "1 2" fails here at offset 2.
        if (pos_ != text_.size()) fail("text after the value");
        return value;
    }

   private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
    }
    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    char peek() {
        // Blanks are skipped here and not consumed by the parsers, so they may stand before any
        // token. string() reads text_ directly and therefore keeps the blanks inside quotes.
        skip_blanks();
        if (pos_ >= text_.size()) fail("end of text");
        return text_[pos_];
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    void word(const char* w, Json& out, Json::Type type, bool b) {
        const std::string s(w);
        if (text_.compare(pos_, s.size(), s) != 0) fail("unknown word");
        pos_ += s.size();
        out.type = type;
        out.boolean = b;
    }

    Json value() {
        Json out;
        const char c = peek();
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            out.type = Json::Type::string;
            out.text = string();
        } else if (c == 't') {
            word("true", out, Json::Type::boolean, true);
        } else if (c == 'f') {
            word("false", out, Json::Type::boolean, false);
        } else if (c == 'n') {
            word("null", out, Json::Type::null, false);
        } else {
            // Any other character is tried as a number, so a stray one fails in integer() with
            // "expected a value".
            out.type = Json::Type::integer;
            out.integer = integer();
        }
        return out;
    }

    Json object() {
        Json out;
        out.type = Json::Type::object;
        expect('{');
        if (peek() == '}') {
            ++pos_;
            return out;
        }
        for (;;) {
            if (peek() != '"') fail("expected a member name");
            std::string key = string();
            expect(':');
            // std::move is only a cast here. The key is moved from inside emplace_back, after
            // value() has returned, so the order of the arguments does not matter.
            out.members.emplace_back(std::move(key), value());
            if (peek() == '}') {
                ++pos_;
                return out;
            }
            // After a comma the loop demands another member name, so {"a":1,} is rejected.
            expect(',');
        }
    }

    Json array() {
        Json out;
        out.type = Json::Type::array;
        expect('[');
        if (peek() == ']') {
            ++pos_;
            return out;
        }
        for (;;) {
            // A closing bracket right after a comma reaches value() and fails there, so [1,] is
            // rejected.
            out.items.push_back(value());
            if (peek() == ']') {
                ++pos_;
                return out;
            }
            expect(',');
        }
    }

    int64_t integer() {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        // Catches both a lone minus sign and a character that starts no value.
        if (pos_ == digits) fail("expected a value");
        // Without this check 1.5 would be read as 1 and the error would only show up later, at the
        // dot.
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
            fail("a number that is not an integer");
        // Starts at the sign, if there is one, and stops by itself at the first character that is
        // not a digit.
        return std::strtoll(text_.c_str() + start, nullptr, 10);
    }

    std::string string() {
        // Callers have already seen the quote through peek, so it is skipped unchecked.
        ++pos_;  // the opening quote
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and fail
            // the control character test below.
            const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("unescaped control character in a string");
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (pos_ >= text_.size()) fail("unterminated escape");
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) fail("short \\u escape");
                    const std::string hex = text_.substr(pos_, 4);
                    char* end = nullptr;
                    const unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
                    // A character that is not a hex digit stops the conversion early: 12G4 ends
                    // after two characters.
                    if (end != hex.c_str() + 4) fail("bad \\u escape");
                    pos_ += 4;
                    platform::append_utf8(out, char32_t(cp));
                    break;
                }
                default:
                    fail("unknown escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& text_;
    std::size_t pos_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    // With duplicate names the first member wins, while keys() lists every occurrence in text
    // order.
    for (const auto& [name, value] : members)
        if (name == key) return value;
    throw std::out_of_range("JSON: no member \"" + key + "\"");
}

std::vector<std::string> Json::keys() const {
    std::vector<std::string> out;
    for (const auto& member : members) out.push_back(member.first);
    return out;
}

Json parse_json(const std::string& text) {
    return Reader(text).document();
}

std::vector<Json> parse_json_lines(const std::string& text) {
    std::vector<Json> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A blank line is an error, since parse_json needs a value. Offsets in error messages
        // count from the start of the line, not of the whole text.
        out.push_back(parse_json(text.substr(start, end - start)));
        // Steps over the newline, so a final newline ends the loop without producing an extra
        // empty line.
        start = end + 1;
    }
    return out;
}

}  // namespace test_support
