// Reads the 3.04 system info and configuration, and writes the 4.20 CFGINFO.DAT and
// NODE01.DAT: each starts from its template and takes the fields that have a 3.04
// counterpart, then is written whole in one write.
#include <cerrno>
#include <cstring>
#include <string>

#include "board/config_records.h"
#include "board/fail.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/open_failure.h"
#include "platform/regular_file.h"
#include "record_manager/format.h"
#include "uplevel/conversion_report.h"
#include "uplevel/uplevel.h"
#include "uplevel/uplevel_run.h"

namespace {

void write_whole_file(const char* name, const uint8_t* record, std::size_t size,
                      const char* open_message, const char* write_message,
                      const char* close_message) {
    // Never through a link or over what is not a regular file; the checks before the
    // first rename made sure that no file of this name is there.
    int fd = platform::create_regular(name, platform::replace_any);
    if (fd < 0) {
        const platform::OpenFailure& failure = platform::last_open_failure();
        fail_with(open_message, platform::failure_file_name(failure),
                  platform::describe_open_failure(failure), nullptr);
    }
    const int64_t written = platform::write_some(fd, record, size);
    if (written < 0) fail_with(write_message, name, std::strerror(errno), nullptr);
    if (std::size_t(written) != size)
        fail_with(write_message, name,
                  "only " + std::to_string(written) + " of " + std::to_string(size) +
                      " bytes could be written",
                  "make room on the disk");
    // Made durable with the new set, before the 3.04 originals are deleted.
    if (!platform::close_file(fd)) fail_with(close_message, name, std::strerror(errno), nullptr);
}

void fill_config(ConversionReport& report, ConfigRecord& record, const OldConfig& old) {
    namespace c = config_record;
    namespace o = old_config;
    uint8_t* r = record.data();
    for (std::size_t i = 0; i < 4; ++i) put_u16(r + c::carried_words + 2 * i, old.carried_words[i]);
    put_u16(r + c::fixed_word, c::fixed_word_value);
    r[c::carried_byte_a] = old.carried_byte_a;
    r[c::carried_byte_b] = old.carried_byte_b;
    put_u16(r + c::config_word, old.config_word);
    for (std::size_t i = 0; i < c::config_value_count; ++i)
        put_u16(r + c::config_values + 2 * i, old.config_values[i]);
    for (std::size_t i = 0; i < c::area_count; ++i) {
        r[c::area_attributes + i] = old.area_attributes[i];
        copy_tallied(report, r + c::area_names + c::area_name_width * i, old.area_names[i],
                     o::area_name_width, o::area_name_width - 1, CutField::area_names,
                     [&] { return "area " + std::to_string(i); });
    }
    copy_field_text(r + c::config_text, old.config_text, o::config_text_width - 1);
}

// The 4.20 entry table has 15 entry_byte and 15 entry_word values, the 3.04
// configuration only seven bytes ahead of its flag words: they fill entry_byte[0..6]
// in order; entry_byte[7..14] and every entry_word keep the template's 0.
void fill_entry_bytes(uint8_t* r, const OldConfig& old) {
    for (std::size_t j = 0; j < old_config::entry_byte_count; ++j)
        r[node_record::entry_byte + j] = old.entry_bytes[j];
}

void fill_node(ConversionReport& report, NodeRecord& record, const OldConfig& old) {
    namespace n = node_record;
    namespace o = old_config;
    uint8_t* r = record.data();
    put_u16(r + n::node_word_a, old.node_word_a);
    put_u16(r + n::node_word_b, old.node_word_b);
    for (std::size_t p = 0; p < n::profile_count; ++p) {
        put_u16(r + n::profile_value + 2 * p, old.profile_value[p]);
        r[n::profile_byte + p] = old.profile_byte[p];
        auto profile = [&] { return "profile " + std::to_string(p); };
        copy_tallied(report, r + n::init_string + n::init_string_width * p, old.init_string[p],
                     o::init_string_width, o::init_string_width - 1, CutField::init_string,
                     profile);
        copy_tallied(report, r + n::dial_prefix + n::dial_prefix_width * p, old.dial_prefix[p],
                     o::dial_prefix_width, o::dial_prefix_width - 1, CutField::dial_prefix,
                     profile);
        copy_tallied(report, r + n::dial_suffix + n::dial_suffix_width * p, old.dial_suffix[p],
                     o::dial_suffix_width, n::dial_suffix_width - 1, CutField::dial_suffix,
                     profile);
        uint8_t* block = r + n::result_strings + n::result_block_size * p;
        for (std::size_t k = 0; k < n::carried_result_strings; ++k)
            copy_tallied(
                report, block + n::result_string_width * k, old.result_strings[p][k],
                o::result_string_width, o::result_string_width - 1, CutField::result_strings,
                [&] { return "profile " + std::to_string(p) + " string " + std::to_string(k); });
    }
    fill_entry_bytes(r, old);
    for (std::size_t j = 0; j < n::entry_count; ++j) {
        const uint16_t flags = uint16_t(old.entry_flags[j] & n::entry_flags_mask);
        put_u16(r + n::entry_flags + 2 * j, flags);
        auto entry = [&] { return "entry " + std::to_string(j); };
        copy_tallied(report, r + n::entry_name + n::entry_name_width * j, old.entry_name[j],
                     o::entry_name_width, o::entry_name_width - 1, CutField::entry_name, entry);
        copy_tallied(report, r + n::entry_text + n::entry_text_width * j, old.entry_text[j],
                     o::entry_text_width, o::entry_text_width - 1, CutField::entry_text, entry);
    }
}

}  // namespace

OldSystemInfo read_system_info(const UplevelRun& run) {
    uint8_t raw[old_system_info::size];
    OldFile file(run, "SYSINFO.OLD", "Can't open SYSINFO.OLD");
    file.read(raw, sizeof raw, "Can't read from SYSINFO.OLD");
    file.close("Can't close SYSINFO.OLD");
    OldSystemInfo info{};
    decode_old_system_info(raw, info);
    return info;
}

OldConfig read_old_config(const UplevelRun& run) {
    uint8_t raw[old_config::size];
    OldFile file(run, "CFGINFO.OLD", "Can't open CFGINFO.OLD");
    file.read(raw, sizeof raw, "Can't read from CFGINFO.OLD");
    file.close("Can't close CFGINFO.OLD");
    OldConfig config{};
    decode_old_config(raw, config);
    return config;
}

// The order is fixed: write_config_file uses entry 0 and write_node_file entry 1.
// make_new_set_durable also puts these paths first in its sync list, so a failed index below
// WHOLE_FILES directly selects the name and message here.
const WholeFile whole_files[WHOLE_FILES] = {
    {"CFGINFO.DAT", "Can't write to CFGINFO.DAT"},
    {"NODE01.DAT", "Can't write to NODE01.DAT"},
};

void write_config_file(UplevelRun& run, const OldConfig& old) {
    ConfigRecord record = config_template();
    fill_config(run.report, record, old);
    write_whole_file(whole_files[0].name, record.data(), record.size(), "Can't open CFGINFO.DAT",
                     whole_files[0].write_message, "Can't close CFGINFO.DAT");
}

void write_node_file(UplevelRun& run, const OldConfig& old) {
    NodeRecord record = node_template();
    fill_node(run.report, record, old);
    write_whole_file(whole_files[1].name, record.data(), record.size(), "Can't open NODE01.DAT",
                     whole_files[1].write_message, "Can't close NODE01.DAT");
}
