// The run's state and result pair, the yes/no question, and the
// reconciliation of one header field with its parameter-file value on the operator's answer.
#include <cstdio>

#include "board/unfinished_conversion.h"
#include "mendall/mendall.h"
#include "platform/code_page.h"

int16_t set_run_status(MendallRun& run, int16_t status, int16_t file) {
    run.run_failure = rm_failure_for(status, file);
    // A file the rebuild phase has closed again is no longer named by the engine.
    Failure& failure = run.run_failure;
    if (failure.named[0] == '\0' && failure.kind == FailureFile::data_file &&
        failure.number == run.group_data_file)
        failure.in_file(failure.kind, failure.number, run.group_data_path.c_str());
    if (failure.named[0] == '\0' && failure.kind == FailureFile::index_file &&
        failure.number == run.examined_key)
        failure.in_file(failure.kind, failure.number, run.examined_index_path.c_str());
    run.run_status = status;
    run.run_status_file = file;
    return status;
}

Failure record_length_failure(int16_t file, const std::string& name, const std::string& detail) {
    return Failure(PFRECLEN_ERR)
        .in_file(FailureFile::data_file, file, name.c_str())
        .with_detail(detail);
}

Failure batch_area_failure() {
    return Failure(BATCHMEM_ERR).with_detail(
        "the " + std::to_string(BATCH_AREA_SIZE) + "-byte batch area cannot be allocated");
}

int16_t set_run_failure(MendallRun& run, const Failure& failure) {
    run.run_failure = failure;
    run.run_status = failure.code;
    run.run_status_file = failure.number;
    return failure.code;
}

// Reads one non-blank character at a time, so the rest of a typed line answers the
// questions that follow. When the input ends the answer is no: asking again could
// never be answered.
int ask_yes_no() {
    for (;;) {
        char answer[2] = {};
        std::fflush(stdout);
        if (std::scanf("%1s", answer) != 1) return 0;
        if (answer[0] == 'Y' || answer[0] == 'y') return 1;
        if (answer[0] == 'N' || answer[0] == 'n') return 0;
        std::printf("Improper choice. Try again (Y/N)? ");
    }
}

namespace {

// Shows both values and asks; returns 1 when the header value is to stay.
int keep_header_value(const char* field_name, int parameter_value, int header_value) {
    std::printf("\n\nWARNING: %s discrepancy.", field_name);
    std::printf("\nParameter file %s = %d", field_name, parameter_value);
    std::printf("\n        Header %s = %d", field_name, header_value);
    std::printf("\n\nUse parameter file value (Y/N)? ");
    return ask_yes_no() ? 0 : 1;
}

}  // namespace

int reconcile_word(int16_t& header_field, int16_t parameter_value, const char* field_name) {
    if (header_field == parameter_value) return 1;
    if (keep_header_value(field_name, parameter_value, header_field)) return 1;
    header_field = parameter_value;
    return 0;
}

// The byte is compared and shown as a signed 8-bit number; on yes the low 8 bits
// of the parameter value are stored.
int reconcile_byte(uint8_t& header_field, int16_t parameter_value, const char* field_name) {
    const int8_t header_value = static_cast<int8_t>(header_field);
    if (header_value == parameter_value) return 1;
    if (keep_header_value(field_name, parameter_value, header_value)) return 1;
    header_field = static_cast<uint8_t>(parameter_value & 0xFF);
    return 0;
}

// A conversion cut short leaves the 3.04 files beside a set that may be half
// written; repairing that set would make it look sound and the 3.04 files could
// then be deleted as if the conversion had finished. The operator decides, after
// a warning that names the files; no, or the end of the input, changes nothing.
bool go_on_despite_unfinished_conversion() {
    const UnfinishedConversion found = find_unfinished_conversion(".");
    if (!found) return true;
    std::printf("\nWARNING: a conversion did not finish. Files left: %s",
                platform::terminal_text(found.file_list()).c_str());
    std::printf("\n\tRepairing the set now may lose the board (see uplevel(1), RECOVERY).");
    std::printf("\n\tDo you wish to continue (Y/N)? ");
    if (ask_yes_no()) return true;
    std::printf("\n");
    std::fprintf(stderr, "mendall: %s: a conversion did not finish; nothing was changed (%s)\n",
                 platform::terminal_text(found.file_list()).c_str(),
                 platform::terminal_text(found.recovery()).c_str());
    return false;
}

// A 3.04 board that has not been converted keeps SYSINFO.DAT beside files whose
// names the 4.20 set reuses (MSGHEAD.DAT, USERKEY.DAT ...); a rebuild would take
// those 3.04 files for a damaged set and overwrite the only copy of the board.
// The operator decides, as for a conversion cut short.
bool go_on_despite_unconverted_board() {
    const std::string system_info = unconverted_system_info(".");
    if (system_info.empty()) return true;
    std::printf("\nWARNING: %s is here: this is a 3.04 board that uplevel has not converted.",
                platform::terminal_text(system_info).c_str());
    std::printf("\n\tRepairing it as a 4.20 set would destroy it (convert it with uplevel).");
    std::printf("\n\tDo you wish to continue (Y/N)? ");
    if (ask_yes_no()) return true;
    std::printf("\n");
    std::fprintf(stderr,
                 "mendall: %s: a 3.04 board that uplevel has not converted; nothing was changed "
                 "(convert it with uplevel)\n",
                 platform::terminal_text(system_info).c_str());
    return false;
}
