// JSON-lines and CSV forms of crvdump's rows, appended to one output buffer that
// is written in blocks of whole rows.
#include "tools/crvdump/row_writer.h"

#include <array>
#include <cerrno>
#include <charconv>

#include "platform/code_page.h"
#include "tools/raw/text_encoding.h"

namespace dump {
namespace {

constexpr std::size_t BLOCK = 64 * 1024;

RowWriter* active_writer = nullptr;
int write_error = 0;

// What each code page 437 byte becomes inside a JSON string (escaped or as UTF-8),
// and in a CSV field (UTF-8). Made once from the one code page table.
struct ByteForms {
    std::array<std::string, 256> json;
    std::array<std::string, 256> utf8;
    std::array<bool, 256> json_plain{};  // the byte stands for itself in JSON

    ByteForms() {
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, char(b));
            utf8[b] = b < 0x80 ? one : platform::cp437_to_utf8(one);
            const std::string quoted = raw::json_quote(utf8[b]);
            json[b] = quoted.substr(1, quoted.size() - 2);
            json_plain[b] = b < 0x80 && json[b] == one;
        }
    }
};

const ByteForms& forms() {
    static const ByteForms f;
    return f;
}

void append_json_board(std::string& out, const uint8_t* p, std::size_t n) {
    const ByteForms& f = forms();
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (f.json_plain[p[i]]) continue;
        out.append(reinterpret_cast<const char*>(p) + run, i - run);
        out += f.json[p[i]];
        run = i + 1;
    }
    out.append(reinterpret_cast<const char*>(p) + run, n - run);
    out += '"';
}

void append_json_utf8(std::string& out, std::string_view s) {
    const ByteForms& f = forms();
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const uint8_t b = uint8_t(s[i]);
        if (b >= 0x80 || f.json_plain[b]) continue;
        out.append(s.data() + run, i - run);
        out += f.json[b];
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void append_utf8_board(std::string& out, const uint8_t* p, std::size_t n) {
    const ByteForms& f = forms();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) continue;
        out.append(reinterpret_cast<const char*>(p) + run, i - run);
        out += f.utf8[p[i]];
        run = i + 1;
    }
    out.append(reinterpret_cast<const char*>(p) + run, n - run);
}

std::size_t text_length(const uint8_t* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return n;
}

}  // namespace

Value Value::of(int64_t n) {
    Value v;
    v.number = n;
    return v;
}
// Booleans share the number member, which json_value and csv_value test for non-zero.
Value Value::flag(bool b) {
    Value v;
    v.kind = Kind::boolean;
    v.number = b ? 1 : 0;
    return v;
}
Value Value::str(const std::string& utf8) {
    Value v;
    v.kind = Kind::text;
    v.text = utf8;
    return v;
}
Value Value::list(std::vector<int64_t> items) {
    Value v;
    v.kind = Kind::numbers;
    v.numbers = std::move(items);
    return v;
}
Value Value::list(std::vector<std::string> items, char csv_separator) {
    Value v;
    v.kind = Kind::texts;
    v.texts = std::move(items);
    v.csv_separator = csv_separator;
    return v;
}

RowWriter::RowWriter(Format format, std::vector<std::string> columns, FILE* out)
    : format_(format), columns_(std::move(columns)), out_(out) {
    buffer_.reserve(BLOCK + BLOCK / 2);
    for (std::size_t i = 0; i < columns_.size(); ++i)
        json_keys_.push_back((i ? ",\"" : "\"") + columns_[i] + "\":");
    if (out_ == nullptr) return;
    active_writer = this;
    if (format_ != Format::csv) return;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i) buffer_ += ',';
        buffer_ += columns_[i];
    }
    buffer_ += "\r\n";
}

RowWriter::~RowWriter() {
    flush();
    if (active_writer == this) active_writer = nullptr;
}

void RowWriter::flush() {
    if (buffer_.empty() || out_ == nullptr) return;
    errno = 0;
    if ((std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size() ||
         std::fflush(out_) != 0) &&
        write_error == 0)
        write_error = errno != 0 ? errno : EIO;
    buffer_.clear();
}

int first_write_error() {
    return write_error;
}

void flush_rows() {
    if (active_writer != nullptr) active_writer->flush();
}

void RowWriter::begin_row() {
    field_ = 0;
    if (format_ == Format::jsonl) buffer_ += '{';
}

void RowWriter::end_row() {
    buffer_ += format_ == Format::csv ? "\r\n" : "}\n";
    if (buffer_.size() >= BLOCK) flush();
}

void RowWriter::row_bytes(std::string_view row) {
    buffer_.append(row);
    if (buffer_.size() >= BLOCK) flush();
}

// Starts the next field: its separator, and in JSON its name.
void RowWriter::field() {
    if (format_ == Format::csv) {
        if (field_ > 0) buffer_ += ',';
    } else if (field_ < json_keys_.size()) {
        buffer_ += json_keys_[field_];
    }
    ++field_;
}

void RowWriter::append_number(int64_t n) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, n);
    buffer_.append(text, std::size_t(result.ptr - text));
}

void RowWriter::number(int64_t n) {
    field();
    append_number(n);
}

void RowWriter::boolean(bool b) {
    field();
    buffer_ += b ? "true" : "false";
}

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote, a line
// break or leading or trailing blanks; otherwise as it is.
void RowWriter::csv_quoted(std::string_view utf8) {
    bool quote = !utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ');
    for (std::size_t i = 0; i < utf8.size() && !quote; ++i) {
        const char c = utf8[i];
        quote = c == ',' || c == '"' || c == '\n' || c == '\r';
    }
    if (!quote) {
        buffer_.append(utf8);
        return;
    }
    buffer_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '"') continue;
        buffer_.append(utf8.data() + run, i + 1 - run);
        run = i;
    }
    buffer_.append(utf8.data() + run, utf8.size() - run);
    buffer_ += '"';
}

void RowWriter::board_text(const uint8_t* cp437, std::size_t size) {
    field();
    const std::size_t n = text_length(cp437, size);
    if (format_ == Format::jsonl) {
        append_json_board(buffer_, cp437, n);
        return;
    }
    scratch_.clear();
    append_utf8_board(scratch_, cp437, n);
    csv_quoted(scratch_);
}

void RowWriter::utf8_text(std::string_view utf8) {
    field();
    if (format_ == Format::jsonl)
        append_json_utf8(buffer_, utf8);
    else
        csv_quoted(utf8);
}

template <typename Item>
void RowWriter::number_list(const Item* items, std::size_t count) {
    field();
    // Numbers joined by blanks never need CSV quotes.
    const char separator = format_ == Format::jsonl ? ',' : ' ';
    if (format_ == Format::jsonl) buffer_ += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i) buffer_ += separator;
        append_number(int64_t(items[i]));
    }
    if (format_ == Format::jsonl) buffer_ += ']';
}

void RowWriter::numbers(const uint16_t* items, std::size_t count) {
    number_list(items, count);
}

void RowWriter::numbers(const uint8_t* items, std::size_t count) {
    number_list(items, count);
}

void RowWriter::utf8_list(const std::string_view* items, std::size_t count, char csv_separator) {
    field();
    if (format_ == Format::jsonl) {
        buffer_ += '[';
        for (std::size_t i = 0; i < count; ++i) {
            if (i) buffer_ += ',';
            append_json_utf8(buffer_, items[i]);
        }
        buffer_ += ']';
        return;
    }
    scratch_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (i) scratch_ += csv_separator;
        scratch_.append(items[i]);
    }
    csv_quoted(scratch_);
}

void RowWriter::board_lines(const uint8_t* bytes, const std::vector<ByteSpan>& lines) {
    field();
    if (format_ == Format::jsonl) {
        buffer_ += '[';
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) buffer_ += ',';
            append_json_board(buffer_, bytes + lines[i].offset, lines[i].size);
        }
        buffer_ += ']';
        return;
    }
    scratch_.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) scratch_ += '\n';
        append_utf8_board(scratch_, bytes + lines[i].offset, lines[i].size);
    }
    csv_quoted(scratch_);
}

void RowWriter::write(const std::vector<Value>& row) {
    begin_row();
    std::vector<std::string_view> items;
    for (std::size_t i = 0; i < row.size() && (format_ == Format::csv || i < columns_.size());
         ++i) {
        const Value& v = row[i];
        switch (v.kind) {
            case Value::Kind::number:
                number(v.number);
                break;
            case Value::Kind::boolean:
                boolean(v.number != 0);
                break;
            case Value::Kind::text:
                utf8_text(v.text);
                break;
            case Value::Kind::numbers:
                field();
                if (format_ == Format::jsonl) buffer_ += '[';
                for (std::size_t k = 0; k < v.numbers.size(); ++k) {
                    if (k) buffer_ += format_ == Format::jsonl ? ',' : v.csv_separator;
                    append_number(v.numbers[k]);
                }
                if (format_ == Format::jsonl) buffer_ += ']';
                break;
            case Value::Kind::texts:
                items.assign(v.texts.begin(), v.texts.end());
                utf8_list(items.data(), items.size(), v.csv_separator);
                break;
        }
    }
    end_row();
}

}  // namespace dump
