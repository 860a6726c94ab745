// The report of a finished conversion (see conversion_report.h): the tallies of
// every field a 3.04 text is copied into, and the lines made from them.
#include "uplevel/conversion_report.h"

#include <cstdio>

#include "platform/code_page.h"

namespace {

// Where each field lies, how wide it is, what one of its texts belongs to and
// which 3.04 file holds the whole texts; in the order of CutField.
struct FieldFacts {
    const char* file;     // the 4.20 file
    const char* field;    // the field as crvdump names it
    int width;            // the characters the field keeps
    const char* records;  // what each text belongs to, in the plural
    const char* source;   // the 3.04 file with the whole texts
};
constexpr FieldFacts FIELDS[] = {
    {"USERDESC.DAT", "name_key", 24, "users", "USERDESC.DAT"},
    {"USERDESC.DAT", "user_text_b", 10, "users", "USERDESC.DAT"},
    {"MSGHEAD.DAT", "msg_text_a", 24, "messages", "MSGHEAD.DAT"},
    {"MSGHEAD.DAT", "msg_text_b", 24, "messages", "MSGHEAD.DAT"},
    {"MSGHEAD.DAT", "msg_text_c", 24, "messages", "MSGHEAD.DAT"},
    {"UDHEAD.DAT", "key_name", 15, "file entries", "UDHEAD.DAT"},
    {"UDHEAD.DAT", "file_name", 12, "file entries", "UDHEAD.DAT"},
    {"UDHEAD.DAT", "uploader", 24, "file entries", "UDHEAD.DAT"},
    {"UDHEAD.DAT", "description", 40, "file entries", "UDDESC.DAT"},
    {"CFGINFO.DAT", "area_names", 20, "areas", "CFGINFO.DAT"},
    {"NODE01.DAT", "init_string", 30, "modem profiles", "CFGINFO.DAT"},
    {"NODE01.DAT", "dial_prefix", 20, "modem profiles", "CFGINFO.DAT"},
    {"NODE01.DAT", "dial_suffix", 10, "modem profiles", "CFGINFO.DAT"},
    {"NODE01.DAT", "result_strings", 30, "result strings", "CFGINFO.DAT"},
    {"NODE01.DAT", "entry_name", 15, "table entries", "CFGINFO.DAT"},
    {"NODE01.DAT", "entry_text", 20, "table entries", "CFGINFO.DAT"},
};
static_assert(std::size(FIELDS) == std::size_t(CutField::count));

void print_cuts(const FieldFacts& facts, const TextTally& tally) {
    std::string named;
    for (const std::string& name : tally.first) named += (named.empty() ? "" : ", ") + name;
    if (tally.cut > tally.first.size())
        named += " and " + std::to_string(tally.cut - tally.first.size()) + " more";
    std::fprintf(stderr,
                 "uplevel: %s: %s cut to %d characters in %u of %u %s: %s (the whole texts are "
                 "only in the 3.04 %s; keep a copy of it to look them up)\n",
                 facts.file, facts.field, facts.width, tally.cut, tally.seen, facts.records,
                 named.c_str(), facts.source);
}

}  // namespace

std::string shown_text(const uint8_t* text, std::size_t width) {
    // A control character would act on the terminal: it is shown as its code.
    std::string bytes;
    for (std::size_t i = 0; i < width && text[i] != 0; ++i) {
        if (text[i] >= 32 && text[i] != 127) {
            bytes += char(text[i]);
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", text[i]);
        bytes += code;
    }
    return platform::cp437_to_utf8(bytes);
}

void print_conversion_report(const ConversionReport& report, int16_t users, int16_t messages,
                             int16_t file_entries) {
    std::fflush(stdout);
    auto counted = [](int16_t n, const char* one, const char* many) {
        return std::to_string(n > 0 ? int(n) : 0) + " " + (n == 1 ? one : many);
    };
    std::fprintf(stderr, "uplevel: converted %s into USERDESC.DAT, %s into MSGHEAD.DAT and %s into "
                 "UDHEAD.DAT\n",
                 counted(users, "user", "users").c_str(),
                 counted(messages, "message", "messages").c_str(),
                 counted(file_entries, "file entry", "file entries").c_str());
    for (std::size_t i = 0; i < std::size(FIELDS); ++i)
        if (report.tallies[i].cut != 0) print_cuts(FIELDS[i], report.tallies[i]);
    std::fflush(stderr);
}
