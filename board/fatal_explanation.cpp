// The explanation line of a fatal stop (see fatal_explanation.h).
#include "board/fatal_explanation.h"

#include <cstdio>
#include <string>
#include <vector>

#include "board/board_records.h"
#include "platform/file_io.h"
#include "record_manager/record_manager.h"

namespace {

const char* explained_program = "";

// The name CRV.P gives file `number` (a data file, or the index of that key), or
// a description of it when CRV.P cannot tell.
std::string file_name(const char* parameter_file, bool index, int16_t number) {
    std::vector<SetFile> files;
    isam_set_files(parameter_file, &files);
    for (const SetFile& f : files)
        if (f.index == index && f.number == number) return f.name;
    if (number < 0) return parameter_file;
    return std::string(index ? "index of key " : "data file ") + std::to_string(number);
}

bool is_index_stop(int16_t code) {
    switch (code) {
        case FATAL_EMPTY_SEARCH_RANGE:
        case FATAL_PACKED_CHILD:
        case FATAL_PREV_NEGATIVE_COUNT:
        case FATAL_FIRST_NODE_ZERO:
        case FATAL_LAST_NODE_ZERO:
        case FATAL_SEARCH_NO_SLOT:
        case FATAL_SEARCH_NODE_ZERO:
        case FATAL_NEGATIVE_COUNT:
        case FATAL_ADD_NO_SLOT:
        case FATAL_ADD_NODE_ZERO:
        case FATAL_DELETE_NO_SLOT:
        case FATAL_DELETE_NODE_ZERO:
        case FATAL_KEY_TYPE:
            return true;
        default:
            return false;
    }
}

std::string exhausted_advice(const std::string& program, int16_t file) {
    if (program == "uplevel" && file == TEXT_DATA)
        return "the 3.04 messages need more text pieces than one 4.20 text file can number: "
               "delete or shorten old messages of the 3.04 board, then convert it again";
    if (program == "shelver" && file == FILE_AREA_DATA)
        return "the file areas hold as many entries as one data file can number: remove "
               "entries that are no longer wanted with crvmaint files --remove (their record "
               "numbers are then used again) and run shelver again";
    return "delete records that are no longer wanted, whose record numbers are then used "
           "again, and run the program again";
}

}  // namespace

std::string fatal_explanation(const char* program, int16_t code, int16_t file,
                              const char* parameter_file) {
    const std::string start = std::string(program) + ": ";
    if (code == FATAL_RECORDS_EXHAUSTED)
        return start + file_name(parameter_file, false, file) +
               ": all 65,535 record numbers of the data file are in use, so no record can be "
               "added (" +
               exhausted_advice(program, file) + ")";
    if (is_index_stop(code)) {
        const std::string what =
            code == FATAL_KEY_TYPE ? "has a key type the record manager does not know"
                                   : "is damaged: a link or a count in its nodes leads outside it";
        const std::string which =
            file >= 0 ? file_name(parameter_file, true, file) : std::string("an index of the set");
        return start + which + (file >= 0 ? ": " : " ") + what +
               " (rebuild every index: mendall -G:Y -F:Y -L:Y; crvcheck shows which is damaged)";
    }
    return start + parameter_file + ": the record manager met a state it cannot go on from " +
           "(fatal error " + std::to_string(code) +
           ") (run crvcheck to see which file is damaged)";
}

void write_fatal_explanation(const char* program, int16_t code) {
    std::fflush(stdout);
    // The engine's line has no newline of its own: on a terminal shared by both
    // streams this line must not run on from it.
    std::string line = platform::is_terminal(2) ? "\n" : "";
    line += fatal_explanation(program, code, rm_fatal_file());
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void explain_fatal_stops(const char* program) {
    explained_program = program;
    rm_set_fatal_hook([](int16_t code) { write_fatal_explanation(explained_program, code); });
}
