// Output rows of crvdump: typed values in a fixed column order, written as one
// JSON object per line or as CSV with a header line. A row is either given whole
// as Values or written field by field straight into the output; board texts are
// turned from code page 437 into UTF-8 as they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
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

// A span of bytes inside a larger buffer, for the lines of a message text.
struct ByteSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

class RowWriter {
   public:
    // Rows go to out in blocks of whole rows. With out null the writer only holds
    // its rows (held(), clear_held()), for another writer to pass on with
    // row_bytes: it writes no CSV header line and nothing to any file.
    RowWriter(Format format, std::vector<std::string> columns, FILE* out);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void write(const std::vector<Value>& row);

    // Field by field, in column order, between begin_row and end_row.
    void begin_row();
    void number(int64_t n);
    void boolean(bool b);
    void board_text(const uint8_t* cp437, std::size_t size);  // up to the first NUL
    void utf8_text(std::string_view utf8);
    void numbers(const uint16_t* items, std::size_t count);
    void numbers(const uint8_t* items, std::size_t count);
    void utf8_list(const std::string_view* items, std::size_t count, char csv_separator);
    // The lines of a text, each a span of cp437 bytes in `bytes`; joined by a line
    // break in one CSV field.
    void board_lines(const uint8_t* bytes, const std::vector<ByteSpan>& lines);
    void end_row();

    // Writes out the rows held so far; rows are written in blocks of whole rows.
    void flush();

    // One whole row as another writer of the same form made it, taken as end_row
    // takes the row it ends.
    void row_bytes(std::string_view row);
    const std::string& held() const { return buffer_; }
    void clear_held() { buffer_.clear(); }

   private:
    void field();
    void append_number(int64_t n);
    template <typename Item>
    void number_list(const Item* items, std::size_t count);
    void csv_quoted(std::string_view utf8);

    Format format_;
    std::vector<std::string> columns_;
    std::vector<std::string> json_keys_;  // ,"column": for each column
    FILE* out_;
    std::string buffer_;
    std::string scratch_;
    std::size_t field_ = 0;
};

// Writes out the rows of the writer in use, so that a warning on standard error
// follows the rows before it.
void flush_rows();

// The system's error of the first write of rows that failed, 0 while none has.
int first_write_error();

}  // namespace dump
