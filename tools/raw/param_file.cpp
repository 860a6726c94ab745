// CRV.P reader of the read-only tools: the stream of blank-separated fields of a
// header group, data-file groups, index groups and segment groups, with the
// limits of the record manager checked field by field.
#include "tools/raw/param_file.h"

#include <cctype>
#include <set>
#include <sstream>

#include "tools/raw/raw_file.h"

namespace raw {
namespace {

constexpr int MAX_DATA_FILES = 10;
constexpr int MAX_INDEX_FILES = 20;
constexpr int MAX_INDEXES_PER_DATA_FILE = 10;
constexpr int MAX_SEGMENTS = 3;
constexpr std::size_t MAX_PATH = 63;
constexpr int MAX_KEY_LENGTH = 48;
constexpr int MAX_RECORD_LENGTH = 32767;
constexpr uint64_t MAX_PARAM_FILE_SIZE = 65536;

class FieldReader {
   public:
    explicit FieldReader(const std::string& text) : text_(text) {}

    bool next(std::string& field) {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ >= text_.size()) return false;
        std::size_t start = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        field = text_.substr(start, pos_ - start);
        ++count_;
        return true;
    }
    int count() const { return count_; }

   private:
    const std::string& text_;
    std::size_t pos_ = 0;
    int count_ = 0;
};

// A signed decimal number in int16 range: optional sign, then digits only.
bool parse_number(const std::string& field, int& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    if (i >= field.size()) return false;
    long v = 0;
    for (; i < field.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(field[i]))) return false;
        v = v * 10 + (field[i] - '0');
        if (v > 32768) return false;
    }
    if (negative) v = -v;
    if (v < -32768 || v > 32767) return false;
    value = int(v);
    return true;
}

class GroupParser {
   public:
    GroupParser(const std::string& text, std::string& error) : fields_(text), error_(error) {}

    bool number(const std::string& what, int low, int high, int& value) {
        std::string field;
        if (!fields_.next(field)) return fail("ends before " + what);
        if (!parse_number(field, value)) return fail(what + " \"" + field + "\" is not a number");
        if (value < low || value > high)
            return fail(what + " " + std::to_string(value) + " is outside " + std::to_string(low) +
                        " to " + std::to_string(high));
        return true;
    }

    bool path(const std::string& what, std::string& value) {
        if (!fields_.next(value)) return fail("ends before " + what);
        if (value.size() > MAX_PATH)
            return fail(what + " is longer than " + std::to_string(MAX_PATH) + " characters");
        return true;
    }

    bool fail(const std::string& message) {
        error_ = "CRV.P: " + message + " (field " + std::to_string(fields_.count()) + ")";
        return false;
    }

   private:
    FieldReader fields_;
    std::string& error_;
};

bool parse_segments(GroupParser& p, const std::string& where, int count, int record_length,
                    IndexGroup& index) {
    int total = 0;
    for (int s = 0; s < count; ++s) {
        Segment seg;
        std::string at = where + " segment " + std::to_string(s + 1);
        if (!p.number(at + " offset", 0, MAX_RECORD_LENGTH, seg.offset)) return false;
        if (!p.number(at + " length", 0, MAX_KEY_LENGTH, seg.length)) return false;
        if (seg.offset + seg.length > record_length)
            return p.fail(at + " reaches beyond the record length " +
                          std::to_string(record_length));
        total += seg.length;
        index.segments.push_back(seg);
    }
    int expected = index.duplicates == 1 ? index.key_length - 2 : index.key_length;
    if (total != expected)
        return p.fail(where + " segment lengths add up to " + std::to_string(total) +
                      ", the key length needs " + std::to_string(expected));
    return true;
}

bool parse_index(GroupParser& p, const ParamSet& set, const std::string& data_name,
                 int record_length, int position, IndexGroup& index) {
    std::string where = "index group " + std::to_string(position + 1) + " of " + data_name;
    int segment_count = 0;
    if (!p.number(where + " key number", 0, set.index_files - 1, index.key_number)) return false;
    if (!p.path(where + " path", index.path)) return false;
    if (!p.number(where + " key length", 1, MAX_KEY_LENGTH, index.key_length)) return false;
    if (!p.number(where + " key type", 0, 2, index.key_type)) return false;
    if (!p.number(where + " duplicates", -32768, 32767, index.duplicates)) return false;
    if (!p.number(where + " suppress_null", -32768, 32767, index.suppress_null)) return false;
    if (!p.number(where + " null byte", 0, 255, index.null_byte)) return false;
    if (!p.number(where + " segment count", 0, MAX_SEGMENTS, segment_count)) return false;
    if (index.duplicates == 1 && index.key_length < 2)
        return p.fail(where + " key length is too short for a record number");
    return parse_segments(p, where, segment_count, record_length, index);
}

}  // namespace

bool parse_param_text(const std::string& text, ParamSet& out, std::string& error) {
    out = ParamSet{};
    GroupParser p(text, error);
    int data_files = 0;
    if (!p.number("buffers", 3, 32767, out.buffers)) return false;
    if (!p.number("index_files", 0, MAX_INDEX_FILES, out.index_files)) return false;
    if (!p.number("node_units", 1, 255, out.node_units)) return false;
    if (!p.number("data_files", 0, MAX_DATA_FILES, data_files)) return false;
    if (!p.number("share_mode", -32768, 32767, out.share_mode)) return false;
    std::set<int> key_numbers;
    for (int i = 0; i < data_files; ++i) {
        DataGroup data;
        int index_count = 0;
        std::string where = "data file " + std::to_string(i);
        if (!p.path(where + " path", data.path)) return false;
        if (!p.number(where + " record length", 3, MAX_RECORD_LENGTH, data.record_length))
            return false;
        if (!p.number(where + " index count", 0, MAX_INDEXES_PER_DATA_FILE, index_count))
            return false;
        for (int j = 0; j < index_count; ++j) {
            IndexGroup index;
            if (!parse_index(p, out, data.path, data.record_length, j, index)) return false;
            if (!key_numbers.insert(index.key_number).second)
                return p.fail("key number " + std::to_string(index.key_number) + " is named twice");
            data.indexes.push_back(index);
        }
        out.data_files.push_back(data);
    }
    return true;
}

bool read_param_file(const std::string& dir, ParamSet& out, std::string& error) {
    std::string path = join_path(dir, "CRV.P");
    RawFile file;
    OpenResult opened = file.open(path);
    if (opened == OpenResult::missing) {
        error = "no parameter file " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    if (opened != OpenResult::ok || !file.read_all(bytes, MAX_PARAM_FILE_SIZE)) {
        error = "cannot read the parameter file " + path;
        return false;
    }
    return parse_param_text(std::string(bytes.begin(), bytes.end()), out, error);
}

}  // namespace raw
