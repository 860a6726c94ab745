// JSON-lines and CSV forms of crvdump's rows.
#include "tools/crvdump/row_writer.h"

#include "tools/crvcheck/text_encoding.h"

namespace dump {
namespace {

std::string json_value(const Value& v) {
    switch (v.kind) {
        case Value::Kind::number:
            return std::to_string(v.number);
        case Value::Kind::boolean:
            return v.number ? "true" : "false";
        case Value::Kind::text:
            return raw::json_quote(v.text);
        case Value::Kind::numbers: {
            std::string s = "[";
            for (std::size_t i = 0; i < v.numbers.size(); ++i)
                s += (i ? "," : "") + std::to_string(v.numbers[i]);
            return s + "]";
        }
        case Value::Kind::texts: {
            std::string s = "[";
            for (std::size_t i = 0; i < v.texts.size(); ++i)
                s += (i ? "," : "") + raw::json_quote(v.texts[i]);
            return s + "]";
        }
    }
    return "null";
}

std::string csv_value(const Value& v) {
    switch (v.kind) {
        case Value::Kind::number:
            return std::to_string(v.number);
        case Value::Kind::boolean:
            return v.number ? "true" : "false";
        case Value::Kind::text:
            return raw::csv_field(v.text);
        case Value::Kind::numbers: {
            std::string s;
            for (std::size_t i = 0; i < v.numbers.size(); ++i)
                s += (i ? std::string(1, v.csv_separator) : "") + std::to_string(v.numbers[i]);
            return raw::csv_field(s);
        }
        case Value::Kind::texts: {
            std::string s;
            for (std::size_t i = 0; i < v.texts.size(); ++i)
                s += (i ? std::string(1, v.csv_separator) : "") + v.texts[i];
            return raw::csv_field(s);
        }
    }
    return "";
}

}  // namespace

Value Value::of(int64_t n) {
    Value v;
    v.number = n;
    return v;
}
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
    if (format_ != Format::csv) return;
    std::string line;
    for (std::size_t i = 0; i < columns_.size(); ++i) line += (i ? "," : "") + columns_[i];
    std::fprintf(out_, "%s\r\n", line.c_str());
}

void RowWriter::write(const std::vector<Value>& row) {
    std::string line;
    if (format_ == Format::csv) {
        for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + csv_value(row[i]);
        std::fprintf(out_, "%s\r\n", line.c_str());
        return;
    }
    line = "{";
    for (std::size_t i = 0; i < row.size() && i < columns_.size(); ++i)
        line += (i ? ",\"" : "\"") + columns_[i] + "\":" + json_value(row[i]);
    std::fprintf(out_, "%s}\n", line.c_str());
}

}  // namespace dump
