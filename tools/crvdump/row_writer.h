// Output rows of crvdump: typed values in a fixed column order, written as one
// JSON object per line or as CSV with a header line. Texts arrive already in UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dump {

struct Value {
    enum class Kind { number, boolean, text, numbers, texts };
    Kind kind = Kind::number;
    int64_t number = 0;
    std::string text;
    std::vector<int64_t> numbers;
    std::vector<std::string> texts;
    char csv_separator = ' ';  // joins the items of a list in one CSV field

    static Value of(int64_t n);
    static Value flag(bool b);
    static Value str(const std::string& utf8);
    static Value list(std::vector<int64_t> items);
    static Value list(std::vector<std::string> items, char csv_separator);
};

enum class Format { jsonl, csv };

class RowWriter {
   public:
    RowWriter(Format format, std::vector<std::string> columns, FILE* out);
    void write(const std::vector<Value>& row);

   private:
    Format format_;
    std::vector<std::string> columns_;
    FILE* out_;
};

}  // namespace dump
