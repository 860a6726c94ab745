// The board's record lengths against what a reader found, and the line that
// tells the operator which file does not fit.
#include "board/board_layout.h"

#include "board/board_records.h"
#include "platform/dos_path.h"
#include "platform/program_info.h"
#include "record_manager/record_manager.h"

namespace {

// A row's position in the table is its data file number, so both fields are found by indexing and
// no number is stored.
struct BoardFile {
    int16_t record_length;
    const char* kind;
};

// Rows must stay in the order of MESSAGE_DATA (0) to CALLER_DATA (4). Swapping two would still
// compile, but the checks would then refuse files that fit.
constexpr BoardFile BOARD_FILES[BOARD_DATA_FILES] = {
    {MESSAGE_RECORD_LENGTH, "message header"},
    {TEXT_RECORD_LENGTH, "message text"},
    {USER_RECORD_LENGTH, "user"},
    {FILE_AREA_RECORD_LENGTH, "file-area"},
    {CALLER_RECORD_LENGTH, "caller"},
};

// The names of the board's data files, by number, as the shipped CRV.P gives them.
constexpr const char* BOARD_FILE_NAMES[BOARD_DATA_FILES] = {"MSGHEAD.DAT", "MSGTEXT.DAT",
                                                            "USERDESC.DAT", "UDHEAD.DAT",
                                                            "CALLER.DAT"};

std::string last_step(const std::string& path) {
    const std::string native = platform::native_path(path);
    const std::size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Guards each lookup in BOARD_FILES. The lower bound matters because the number is signed and -1
// stands for no fault.
bool is_board_file(int16_t file) {
    return file >= 0 && file < BOARD_DATA_FILES;
}

}  // namespace

int16_t board_record_length(int16_t file) {
    return is_board_file(file) ? BOARD_FILES[file].record_length : 0;
}

// The missing case comes first because such a fault carries no name and no found length to print.
std::string BoardLayoutFault::message() const {
    const std::string expected = std::to_string(board_record_length(file));
    const std::string kind = is_board_file(file) ? BOARD_FILES[file].kind : "board";
    if (missing)
        return "CRV.P lists no data file " + std::to_string(file) + ", the board's " + kind +
               " file (restore the board's CRV.P)";
    const std::string where = from_parameters ? "CRV.P gives it " : "its header gives ";
    return name + ": " + where + std::to_string(found) + "-byte records, the board's " + kind +
           " records are " + expected + " bytes (" +
           (from_parameters
                ? "restore the board's CRV.P"
                : "the file is not the board's, or its header is damaged: run crvcheck") +
           ")";
}

BoardLayoutFault board_record_length_fault(int16_t file, const std::string& name,
                                           int32_t record_length, bool from_parameters) {
    // A number outside the board's files passes unchecked, since there is no length to hold it to.
    // The empty result has file -1 and so tests as false.
    if (!is_board_file(file) || record_length == board_record_length(file)) return {};
    return BoardLayoutFault{file, name, record_length, false, from_parameters};
}

BoardLayoutFault board_open_set_fault(std::initializer_list<int16_t> files) {
    // Stops at the first fault, in the order the caller listed the files, so later ones go
    // unreported until that one is cleared.
    for (int16_t file : files) {
        const DataFileControl* control = dat_control(file);
        if (control == nullptr) return BoardLayoutFault{file, "", 0, true, false};
        if (auto fault =
                board_record_length_fault(file, isam_data_file_name(file), control->record_length))
            return fault;
    }
    return {};
}

bool board_data_set(int16_t data_file_count, const std::vector<ParameterDataFile>& groups) {
    if (data_file_count != BOARD_DATA_FILES || groups.size() > std::size_t(BOARD_DATA_FILES))
        return false;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (!platform::same_name_ignoring_case(last_step(groups[i].path), BOARD_FILE_NAMES[i]))
            return false;
    return true;
}

BoardLayoutFault board_parameter_fault(int16_t data_file_count,
                                       const std::vector<ParameterDataFile>& groups) {
    if (!board_data_set(data_file_count, groups)) return {};
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (auto fault = board_record_length_fault(int16_t(i), groups[i].path,
                                                   groups[i].record_length, true))
            return fault;
    return {};
}

std::string board_parameter_fault_line(const BoardLayoutFault& fault) {
    return "CRV.P: data file " + std::to_string(fault.file) + " (" + fault.name +
           ") is given " + std::to_string(fault.found) + "-byte records; the board's " +
           BOARD_FILES[fault.file].kind + " records are " +
           std::to_string(board_record_length(fault.file)) + " bytes (correct CRV.P: " +
           platform::missing_parameter_file_advice() + ")";
}
