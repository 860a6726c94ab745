// The rules of the parameter file: the tokenizer, the group readers that apply
// the limits of each field, the further rules the readers apply at their own
// points, and the check of a whole parameter file without opening its files.
#include "record_manager/parameter_rules.h"

#include <algorithm>
#include <memory>

#include "platform/dos_path.h"
#include "platform/regular_file.h"
#include "record_manager/format.h"

namespace {

// EOF counts as neither blank nor field content here, so callers test for it separately. A NUL
// byte is not blank either and becomes part of a field.
bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A signed decimal number that fits 16 bits: an optional sign, then digits only.
bool parse_number(const std::string& field, int16_t* value) {
    std::size_t i = 0;
    bool negative = false;
    // At most one sign is taken. In "+-5" the second sign reaches the digit loop and refuses the
    // field.
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // Refuses an empty field and a sign with nothing after it, which would otherwise read as 0.
    if (i >= field.size()) return false;
    int32_t magnitude = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        magnitude = magnitude * 10 + (field[i] - '0');
        // Testing after each digit keeps the 32-bit sum from overflowing however long the field
        // is. The bound is 32768, not 32767, so that "-32768" gets through.
        if (magnitude > 32768) return false;
    }
    const int32_t result = negative ? -magnitude : magnitude;
    // Only +32768 is still out of range here. As on the other refusals, *value keeps what it held
    // before.
    if (result > INT16_MAX) return false;
    *value = int16_t(result);
    return true;
}

std::string text(int32_t value) {
    return std::to_string(value);
}

// The reason quotes fields of the file, which may hold any byte: control
// characters are shown as \xNN, so that printing it cannot drive a terminal.
std::string printable(const std::string& text) {
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up do not turn negative and look like control
    // characters; they pass through unchanged. An escape byte 0x1B comes out as the four
    // characters \x1B.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out;
}

// A parameter file that cannot be opened: the platform layer's facts of it.
Failure rm_open_failure_of(int16_t status, const char* path) {
    Failure failure(status);
    failure.in_file(FailureFile::parameter_file, 0, path);
    const platform::OpenFailure& facts = platform::last_open_failure();
    if (facts.reason != platform::OpenReason::none) failure.opened_as(facts);
    return failure;
}

// Every refusal in these rules is built here, so callers may put raw paths and fields into the
// reason; they are escaped once, at this point.
ParameterFault fault(int16_t status, int16_t file, const std::string& reason) {
    return ParameterFault{status, file, printable(reason)};
}

// Gives, for instance, "null byte 300 is outside 0 to 255".
std::string outside(const ParameterLimit& limit, int32_t value) {
    return std::string(limit.name) + " " + text(value) + " is outside " + text(limit.low) + " to " +
           text(limit.high);
}

std::string data_file_name(int16_t file) {
    return "data file " + text(file);
}

std::string index_group_name(int16_t position, const std::string& data_path) {
    return "index group " + text(position + 1) + (data_path.empty() ? "" : " of " + data_path);
}

std::string index_group_name(int16_t position, const std::string& data_path,
                             const ParameterIndex& g) {
    return index_group_name(position, data_path) + " (key " + text(g.key_number) + ")";
}

// A DOS name as one file: drive dropped, either separator, "." steps, a step
// undone by the ".." after it and repeated separators removed, upper case.
std::string same_file_form(const std::string& path) {
    const std::string native = platform::native_path(path);
    std::vector<std::string> steps;
    std::size_t i = 0;
    // A step ends at the next separator or at the end of the string, where min() replaces npos.
    // For "A/B", i goes 0, 2, 4 and the loop stops. An empty path gives one empty step, which is
    // skipped.
    while (i <= native.size()) {
        const std::size_t end = std::min(native.find('/', i), native.size());
        std::string step = native.substr(i, end - i);
        i = end + 1;
        if (step.empty() || step == ".") continue;
        // A ".." with no ordinary step before it is kept, since what it leads to is unknown here.
        // "DATA/../X.DAT" becomes "X.DAT", while "../X.DAT" stays as it is.
        if (step == ".." && !steps.empty() && steps.back() != "..") {
            steps.pop_back();
            continue;
        }
        // Only ASCII letters are folded; other bytes must match exactly for two names to count as
        // one file.
        for (char& c : step)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        steps.push_back(std::move(step));
    }
    // The leading separator was lost as an empty step, so it is put back. A rooted name and a
    // relative one therefore stay different.
    std::string out = !native.empty() && native[0] == '/' ? "/" : "";
    for (std::size_t k = 0; k < steps.size(); ++k) out += (k ? "/" : "") + steps[k];
    return out;
}

}  // namespace

// The stream is used when there is one, otherwise the text. The cast keeps a byte 0xFF in the text
// from being taken for EOF, as getc does for the stream.
int ParameterReader::next_char() {
    if (stream_ != nullptr) return std::getc(stream_);
    if (position_ >= text_.size()) return EOF;
    return static_cast<unsigned char>(text_[position_++]);
}

// Skips leading blanks, then consumes the field and the one blank that ends it. At the end of
// input *out is empty and fields_ stays put, so messages can name the last field that was read.
ParameterReader::Field ParameterReader::next_field(std::string* out) {
    out->clear();
    int c = next_char();
    while (c != EOF && is_blank(c)) c = next_char();
    if (c == EOF) return Field::end;
    bool too_long = false, nul_byte = false;
    while (c != EOF && !is_blank(c)) {
        if (c == 0) nul_byte = true;
        // Characters past the limit are read but dropped. Stopping at the limit instead would hand
        // the rest over as the next field and shift every field after it.
        if (out->size() < std::size_t(parameter_limit::path.high))
            *out += char(c);
        else
            too_long = true;
        c = next_char();
    }
    ++fields_;
    // A field that is both too long and holds a NUL byte is reported for the NUL.
    if (nul_byte) return Field::nul_byte;
    return too_long ? Field::too_long : Field::ok;
}

// Leaves the outcome in last_ and the field in last_text_, from which incomplete() words the
// reason. On failure *value is not written.
bool ParameterReader::number(int16_t* value) {
    last_ = next_field(&last_text_);
    if (last_ == Field::ok && !parse_number(last_text_, value)) last_ = Field::not_number;
    return last_ == Field::ok;
}

bool ParameterReader::name(std::string* out) {
    last_ = next_field(out);
    last_text_ = *out;
    return last_ == Field::ok;
}

// Meaningful only right after number() or name() has failed: the group readers stop at the first
// failing field, so last_, last_text_ and fields_ still describe it. An empty file gives "the file
// ends after field 0".
std::string ParameterReader::incomplete(const std::string& group) const {
    std::string why;
    switch (last_) {
        case Field::end:
            why = "the file ends after field " + text(fields_);
            break;
        case Field::too_long:
            why = "field " + text(fields_) + " is longer than " + text(parameter_limit::path.high) +
                  " characters";
            break;
        case Field::not_number:
            why = "field " + text(fields_) + " \"" + last_text_ + "\" is not a number of 16 bits";
            break;
        case Field::nul_byte:
            why = "field " + text(fields_) + " holds a NUL byte";
            break;
        case Field::ok:
            break;
    }
    return group + " is incomplete: " + why;
}

ParameterFault ParameterReader::read_header(ParameterSet* h) {
    if (!number(&h->buffers) || !number(&h->index_files) || !number(&h->node_units) ||
        !number(&h->data_file_count) || !number(&h->share_mode))
        return fault(PFHEAD_ERR, 0, incomplete("the header group"));
    // Only the upper limits are judged here. Values that are too low pass and are left to the
    // engine's capacity check, which the callers reach next.
    if (h->data_file_count > parameter_limit::data_files.high)
        return fault(PFDATA_ERR, 0, outside(parameter_limit::data_files, h->data_file_count));
    if (h->index_files > parameter_limit::index_files.high)
        return fault(PFINDEX_ERR, 0, outside(parameter_limit::index_files, h->index_files));
    return {};
}

ParameterFault ParameterReader::read_data_group(int16_t file, ParameterDataFile* g) {
    data_path_.clear();
    const bool named = name(&g->path);
    if (named) data_path_ = g->path;
    if (!named || !number(&g->record_length) || !number(&g->index_count))
        return fault(PFDLINE_ERR, file, incomplete("the group of " + data_file_name(file)));
    if (!parameter_limit::index_count.admits(g->index_count))
        return fault(PFKEYS_ERR, file,
                     data_file_name(file) + " (" + g->path +
                         "): " + outside(parameter_limit::index_count, g->index_count));
    return {};
}

ParameterFault ParameterReader::read_index_group(int16_t position, int16_t index_files,
                                                 ParameterIndex* g) {
    const bool complete = number(&g->key_number) && name(&g->path) && number(&g->key_length) &&
                          number(&g->key_type) && number(&g->duplicates) &&
                          number(&g->suppress_null) && number(&g->null_byte) &&
                          number(&g->segment_count);
    if (!complete)
        return fault(PFILINE_ERR, position, incomplete(index_group_name(position, data_path_)));
    // The key type decides every comparison of the index, and a type the
    // comparison does not know would stop the first program that searches it.
    if (!parameter_limit::key_type.admits(g->key_type))
        return fault(PFILINE_ERR, position,
                     index_group_name(position, data_path_, *g) + ": " +
                         outside(parameter_limit::key_type, g->key_type));
    if (!parameter_limit::null_byte.admits(g->null_byte))
        return fault(PFILINE_ERR, position,
                     index_group_name(position, data_path_, *g) + ": " +
                         outside(parameter_limit::null_byte, g->null_byte));
    if (g->key_number >= index_files)
        return fault(PFINUM_ERR, position,
                     index_group_name(position, data_path_, *g) + ": key number " + text(g->key_number) +
                         " is not below index_files " + text(index_files));
    if (!parameter_limit::segment_count.admits(g->segment_count))
        return fault(PFSEGS_ERR, g->key_number,
                     index_group_name(position, data_path_, *g) + ": " +
                         outside(parameter_limit::segment_count, g->segment_count));
    return {};
}

ParameterFault ParameterReader::read_segments(int16_t record_length, ParameterIndex* g) {
    g->segments.clear();
    int32_t remaining = g->key_length;
    const std::string where = "key " + text(g->key_number) + " (" + g->path + ")";
    // A segment outside the record is reported once every segment group is read,
    // so that a reader that goes on past the fault stays in step with the groups.
    ParameterFault outside_record;
    for (int16_t s = 0; s < g->segment_count; ++s) {
        ParameterSegment segment;
        if (!number(&segment.offset) || !number(&segment.length))
            return outside_record ? outside_record
                                  : fault(PFSEG_ERR, g->key_number,
                                          incomplete(where + ": segment group " + text(s + 1)));
        // Key assembly copies the segment straight out of a record buffer that
        // holds exactly record_length bytes.
        if (!outside_record && (!parameter_limit::segment_offset.admits(segment.offset) ||
                                !parameter_limit::segment_length.admits(segment.length) ||
                                int32_t(segment.offset) + segment.length > record_length))
            outside_record = fault(PFSEG_ERR, g->key_number,
                                   where + ": segment " + text(s + 1) + " (offset " +
                                       text(segment.offset) + ", length " + text(segment.length) +
                                       ") does not lie inside a record of " +
                                       text(record_length) + " bytes");
        g->segments.push_back(segment);
        remaining -= segment.length;
    }
    if (outside_record) return outside_record;
    const int32_t expected = g->duplicates == 1 ? 2 : 0;
    if (remaining != expected) {
        // A key length that no key can have is the likelier mistake; say it first.
        const int32_t shortest = g->duplicates == 1 ? 2 : 1;
        const std::string length_fault =
            g->key_length < shortest ? ": key length " + text(g->key_length) + " is below " +
                                           text(shortest) + ", and"
            : g->key_length > parameter_limit::key_length.high
                ? ": key length " + text(g->key_length) + " is above " +
                      text(parameter_limit::key_length.high) + ", and"
                : ":";
        return fault(KSUM_ERR, g->key_number,
                     where + length_fault + " the segment lengths add up to " +
                         text(g->key_length - remaining) + ", the key length " +
                         text(g->key_length) + " needs " + text(g->key_length - expected));
    }
    return {};
}

ParameterFault check_record_length(int16_t file, const ParameterDataFile& g) {
    // Only a value that is too low can fail, since the upper limit is the largest 16-bit number.
    if (parameter_limit::record_length.admits(g.record_length)) return {};
    return fault(RLEN_ERR, file,
                 data_file_name(file) + " (" + g.path +
                     "): " + outside(parameter_limit::record_length, g.record_length));
}

ParameterFault check_key_number(const ParameterIndex& g) {
    if (g.key_number >= 0) return {};
    return fault(INUM_ERR, g.key_number,
                 "key number " + text(g.key_number) + " (" + g.path + ") is negative");
}

namespace {

// The same 2 bytes that read_segments leaves for the record number, so a key of length 2 with
// duplicates and no segments passes both rules.
int16_t shortest_key(const ParameterIndex& g) {
    return g.duplicates == 1 ? 2 : 1;
}

std::string key_where(const ParameterIndex& g) {
    return "key " + text(g.key_number) + " (" + g.path + "): ";
}

ParameterFault key_length_below_shortest(const ParameterIndex& g) {
    return fault(KLEN_ERR, g.key_number,
                 key_where(g) + "key length " + text(g.key_length) + " is below " +
                     text(shortest_key(g)) +
                     (g.duplicates == 1 ? ", the record number's 2 bytes" : ""));
}

ParameterFault key_length_above_limit(const ParameterIndex& g) {
    return fault(KLEN_ERR, g.key_number,
                 key_where(g) + outside(parameter_limit::key_length, g.key_length));
}

}  // namespace

// The lower bound comes from shortest_key, not from the limit table, because it depends on
// duplicates.
ParameterFault check_key_length(const ParameterIndex& g) {
    if (g.key_length < shortest_key(g)) return key_length_below_shortest(g);
    if (g.key_length > parameter_limit::key_length.high) return key_length_above_limit(g);
    return {};
}

// The order decides the status: a key that is too long both for the node and for the limit gives
// KMIN_ERR, not KLEN_ERR. Testing shortness first also keeps zero and negative lengths out of the
// capacity calculation.
ParameterFault check_key_length_for_nodes(const ParameterIndex& g, int16_t node_units) {
    if (g.key_length < shortest_key(g)) return key_length_below_shortest(g);
    const int32_t node_size = idx_node_size(node_units);
    if (idx_branch_capacity(node_size, g.key_length) < MIN_BRANCH_ENTRIES)
        return fault(KMIN_ERR, g.key_number,
                     key_where(g) + "key length " + text(g.key_length) +
                         " is too long for nodes of " + text(node_size) + " bytes");
    if (g.key_length > parameter_limit::key_length.high) return key_length_above_limit(g);
    return {};
}

namespace {

// The last step of a DOS name, upper-cased.
std::string last_step(const std::string& path) {
    const std::string form = same_file_form(path);
    const std::size_t slash = form.rfind('/');
    return slash == std::string::npos ? form : form.substr(slash + 1);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Why the file a name gives is not one a set may hold; "" when it may.
std::string not_the_sets(const std::string& path) {
    const std::string step = last_step(path);
    if (step == "CRV.P") return "names the parameter file CRV.P";
    if (step == "CFGINFO.DAT") return "names the board's configuration file CFGINFO.DAT";
    if (step == "NODE01.DAT") return "names the board's node file NODE01.DAT";
    if (ends_with(step, ".OLD")) return "names " + step + ", a 3.04 file that a conversion keeps";
    return "";
}

}  // namespace

bool reserved_set_name(const std::string& path) {
    return !not_the_sets(path).empty();
}

void ParameterNames::add_parameter_file(std::FILE* stream) {
    Seen seen{"", "the parameter file", false, {}};
    if (stream != nullptr)
        seen.identified = platform::open_file_identity(fileno(stream), &seen.identity);
    if (seen.identified) names_.push_back(std::move(seen));
}

Failure parameter_failure(const ParameterFault& fault, const char* parameter_path) {
    Failure failure(fault.status);
    failure.in_file(FailureFile::parameter_file, fault.file, parameter_path);
    return failure.with_detail(fault.reason);
}

ParameterFault ParameterNames::add(const std::string& path, int16_t number) {
    const std::string why = not_the_sets(path);
    if (!why.empty())
        return fault(PFNAME_ERR, number,
                     path + " " + why + ", never a data or index file of the set");
    Seen next{same_file_form(path), path, false, {}};
    next.identified = platform::file_identity(path, &next.identity, base_);
    for (const Seen& seen : names_) {
        if (!seen.form.empty() && seen.form == next.form)
            return fault(PFNAME_ERR, number,
                         path + " is named twice: a file can belong to a set once");
        if (seen.identified && next.identified && seen.identity == next.identity)
            return fault(PFNAME_ERR, number,
                         path + " is the same file as " + seen.path +
                             ": a file can belong to a set once");
    }
    names_.push_back(std::move(next));
    return {};
}

ParameterFault ParameterNames::add_key(int16_t key_number) {
    for (int16_t seen : keys_)
        if (seen == key_number)
            return fault(IOPENED_ERR, key_number,
                         "key number " + text(key_number) + " is named by two index groups");
    keys_.push_back(key_number);
    return {};
}

namespace {

ParameterFault record(const ParameterFault& f, const char* path) {
    if (f) rm_set_failure(parameter_failure(f, path));
    return f;
}

// The first count the engine refuses as too low, in the order rm_capacity_status
// looks at them.
std::string count_below_lowest(const ParameterSet& set) {
    if (set.buffers < MIN_BUFFERS)
        return "buffers " + text(set.buffers) + " is below " + text(MIN_BUFFERS);
    if (set.node_units < MIN_NODE_UNITS)
        return "node_units " + text(set.node_units) + " is below " + text(MIN_NODE_UNITS);
    if (set.index_files < 0) return "index_files " + text(set.index_files) + " is negative";
    return "data_files " + text(set.data_file_count) + " is negative";
}

ParameterFault capacity_fault(ParameterPlace& at) {
    const ParameterSet& set = at.set;
    if (int16_t status = rm_capacity_status(set.buffers, set.index_files, set.node_units,
                                            set.data_file_count))
        return fault(status, 0,
                     status == PARM_ERR
                         ? count_below_lowest(set)
                         : "the engine's tables for " + text(set.buffers) + " buffers of " +
                               text(idx_node_size(set.node_units)) +
                               "-byte nodes do not fit its 65535-byte allocations");
    return {};
}

// The whole file checked in the order the file-set open meets the rules when it
// creates the set (idx_create then judges the key length against the nodes).
const ParameterSteps& check_order() {
    using namespace parameter_step;
    static const ParameterSteps steps{
        {capacities},
        {name, record_length},
        {key_number, name, key_named_once, key_length_for_nodes, segments},
        {},
        {},
    };
    return steps;
}

ParameterFault check_all(ParameterReader& in, ParameterSet* set, ParameterNames& names) {
    return read_parameter_groups(in, names, *set, check_order());
}

ParameterFault run_steps(const std::vector<ParameterStep>& steps, ParameterPlace& at) {
    for (const ParameterStep& step : steps)
        if (ParameterFault f = step(at)) return f;
    return {};
}

}  // namespace

ParameterFault read_parameter_groups(ParameterReader& in, ParameterNames& names,
                                     ParameterSet& set, const ParameterSteps& steps) {
    set = ParameterSet{};
    if (ParameterFault f = in.read_header(&set)) return f;
    ParameterPlace at{in, names, set};
    if (ParameterFault f = run_steps(steps.header, at)) return f;
    for (int16_t i = 0; i < set.data_file_count; ++i) {
        ParameterDataFile data;
        at.file = i;
        at.data = &data;
        at.index = nullptr;
        if (ParameterFault f = in.read_data_group(i, &data)) return f;
        if (ParameterFault f = run_steps(steps.data_group, at)) return f;
        for (int16_t j = 0; j < data.index_count; ++j) {
            ParameterIndex index;
            at.position = j;
            at.index = &index;
            if (ParameterFault f = in.read_index_group(j, set.index_files, &index)) {
                if (steps.index_read_fault) f = steps.index_read_fault(at, f);
                if (f) return f;
            }
            if (ParameterFault f = run_steps(steps.index_group, at)) return f;
            data.indexes.push_back(std::move(index));
        }
        at.index = nullptr;
        if (ParameterFault f = run_steps(steps.data_group_end, at)) return f;
        set.data_files.push_back(std::move(data));
    }
    return {};
}

namespace parameter_step {
ParameterFault capacities(ParameterPlace& at) {
    return capacity_fault(at);
}
ParameterFault name(ParameterPlace& at) {
    if (at.index != nullptr) return at.names.add(at.index->path, at.index->key_number);
    return at.names.add(at.data->path, at.file);
}
ParameterFault record_length(ParameterPlace& at) {
    return check_record_length(at.file, *at.data);
}
ParameterFault key_number(ParameterPlace& at) {
    return check_key_number(*at.index);
}
ParameterFault key_named_once(ParameterPlace& at) {
    return at.names.add_key(at.index->key_number);
}
ParameterFault key_length(ParameterPlace& at) {
    return check_key_length(*at.index);
}
ParameterFault key_length_for_nodes(ParameterPlace& at) {
    return check_key_length_for_nodes(*at.index, at.set.node_units);
}
ParameterFault segments(ParameterPlace& at) {
    return at.in.read_segments(at.data->record_length, at.index);
}
}  // namespace parameter_step

ParameterFault isam_check_parameter_text(std::string_view text, ParameterSet* set,
                                         const std::string& base) {
    ParameterReader in(text);
    ParameterNames names(base);
    return record(check_all(in, set, names), "CRV.P");
}

ParameterFault isam_check_parameter_stream(std::FILE* stream, ParameterSet* set,
                                           const std::string& base) {
    ParameterReader in(stream);
    ParameterNames names(base);
    names.add_parameter_file(stream);
    return record(check_all(in, set, names), "CRV.P");
}

ParameterFault isam_check_parameters(const char* path, ParameterSet* set) {
    // Opened as the file-set open opens it: found in any case, never blocking on
    // what is not a regular file.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
        platform::open_regular_stream(path ? path : ""), &std::fclose);
    if (stream == nullptr) {
        const ParameterFault f = fault(PFOPEN_ERR, 0, "the parameter file cannot be opened");
        rm_set_failure(rm_open_failure_of(PFOPEN_ERR, path));
        return f;
    }
    return isam_check_parameter_stream(stream.get(), set);
}
