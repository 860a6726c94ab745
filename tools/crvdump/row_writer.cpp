// JSON-lines and CSV forms of crvdump's rows.
#include "tools/crvdump/row_writer.h"

#include "tools/raw/text_encoding.h"

namespace dump {
namespace {

// The items, each in its form, with separator between them.
template <typename Item, typename Form>
std::string joined(const std::vector<Item>& items, const std::string& separator, Form form) {
    std::string s;
    // The separator goes in front of every item but the first, so one item stands alone and an
    // empty list gives an empty string.
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? separator : "") + form(items[i]);
    return s;
}

// std::to_string is overloaded and cannot be passed to joined by its bare name; this gives the
// template one definite function.
std::string number_text(int64_t n) {
    return std::to_string(n);
}

std::string as_is(const std::string& text) {
    return text;
}

std::string json_value(const Value& v) {
    switch (v.kind) {
        case Value::Kind::number:
            return std::to_string(v.number);
        case Value::Kind::boolean:
            return v.number ? "true" : "false";
        case Value::Kind::text:
            return raw::json_quote(v.text);
        case Value::Kind::numbers:
            return "[" + joined(v.numbers, ",", number_text) + "]";
        case Value::Kind::texts:
            return "[" + joined(v.texts, ",", raw::json_quote) + "]";
    }
    return "null";
}

// Lists are joined first and quoted afterwards as a single field, so the numbers 1, 2, 3 become
// the one field 1 2 3. Quoting each item instead would put quotes inside the field.
std::string csv_value(const Value& v) {
    const std::string separator(1, v.csv_separator);
    switch (v.kind) {
        case Value::Kind::number:
            return std::to_string(v.number);
        case Value::Kind::boolean:
            return v.number ? "true" : "false";
        case Value::Kind::text:
            return raw::csv_field(v.text);
        case Value::Kind::numbers:
            return raw::csv_field(joined(v.numbers, separator, number_text));
        case Value::Kind::texts:
            return raw::csv_field(joined(v.texts, separator, as_is));
    }
    return "";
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
    // JSON rows carry the column names themselves, so only CSV needs a header. From here on use
    // columns_, as the columns parameter has been moved from.
    if (format_ != Format::csv) return;
    std::fprintf(out_, "%s\r\n", joined(columns_, ",", as_is).c_str());
}

// The caller must give one value per column, in column order. CSV writes whatever it gets, while
// JSON stops at the shorter of the two. Column names are written without escaping in both forms,
// so they must contain no quotes, commas or backslashes.
void RowWriter::write(const std::vector<Value>& row) {
    if (format_ == Format::csv) {
        std::fprintf(out_, "%s\r\n", joined(row, ",", csv_value).c_str());
        return;
    }
    std::string line = "{";
    for (std::size_t i = 0; i < row.size() && i < columns_.size(); ++i)
        line += (i ? ",\"" : "\"") + columns_[i] + "\":" + json_value(row[i]);
    std::fprintf(out_, "%s}\n", line.c_str());
}

}  // namespace dump
