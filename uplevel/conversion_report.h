// What a finished conversion reports on standard error: how many users, messages
// and file entries it converted, and, field by field, how many 3.04 texts it had
// to cut to the width of their 4.20 field, the first few of them named. Every
// text that is copied into a field of its own passes through a tally here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "uplevel/uplevel.h"

// The fields that can be cut, one tally each.
enum class CutField {
    name_key,
    user_text_b,
    msg_text_a,
    msg_text_b,
    msg_text_c,
    key_name,
    file_name,
    uploader,
    description,
    area_names,
    init_string,
    dial_prefix,
    dial_suffix,
    result_strings,
    entry_name,
    entry_text,
    count
};

struct TextTally {
    uint32_t seen = 0;
    uint32_t cut = 0;
    std::vector<std::string> first;  // the first few cut, named for the operator
};
constexpr std::size_t NAMED_CUTS = 3;

// The tallies of one run, one per field (the run's, uplevel_run.h).
struct ConversionReport {
    TextTally tallies[std::size_t(CutField::count)];
    TextTally& tally_of(CutField field) { return tallies[std::size_t(field)]; }
};

// Counts a 3.04 text of src_width bytes in its field's tally: one longer than
// max_chars characters is cut by the copy, and whose() names it while fewer than
// NAMED_CUTS are named. Returns whether it is cut.
template <class Whose>
bool tally_text(ConversionReport& report, CutField field, const uint8_t* src, std::size_t src_width,
                std::size_t max_chars, Whose whose) {
    TextTally& tally = report.tally_of(field);
    ++tally.seen;
    if (strnlen(reinterpret_cast<const char*>(src), src_width) <= max_chars) return false;
    if (tally.cut++ < NAMED_CUTS) tally.first.push_back(whose());
    return true;
}

// copy_field_text, with the text counted as above. The length the count measures
// also makes the copy: the text and its NUL, or its first max_chars bytes and a
// NUL; the bytes of dst after that are left as they were. A text with no NUL in
// its src_width bytes and no longer than max_chars is copied as copy_field_text
// copies it.
template <class Whose>
void copy_tallied(ConversionReport& report, uint8_t* dst, const uint8_t* src, std::size_t src_width,
                  std::size_t max_chars, CutField field, Whose whose) {
    TextTally& tally = report.tally_of(field);
    ++tally.seen;
    const std::size_t length = strnlen(reinterpret_cast<const char*>(src), src_width);
    if (length > max_chars) {
        if (tally.cut++ < NAMED_CUTS) tally.first.push_back(whose());
        std::memcpy(dst, src, max_chars);
        dst[max_chars] = 0;
    } else if (length < src_width) {
        std::memcpy(dst, src, length + 1);
    } else {
        copy_field_text(dst, src, max_chars);
    }
}
template <class Whose>
void copy_tallied(ConversionReport& report, char* dst, const uint8_t* src, std::size_t src_width,
                  std::size_t max_chars, CutField field, Whose whose) {
    copy_tallied(report, reinterpret_cast<uint8_t*>(dst), src, src_width, max_chars, field, whose);
}

// A 3.04 text (at most width bytes, to its NUL) as the terminal shows it.
std::string shown_text(const uint8_t* text, std::size_t width);

// The lines of the report, on standard error: one for the counts, one for each
// field that had texts cut.
void print_conversion_report(const ConversionReport& report, int16_t users, int16_t messages,
                             int16_t file_entries);
