// The check that a file set has the board's record layouts: every program and
// tool that reads board records into buffers of the board's record lengths
// refuses a data file whose records are of another length, so that no record
// is read or written past the end of its buffer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "record_manager/parameter_rules.h"

// Data files 0 to 4 of the set are the board's, in this order of numbers.
constexpr int16_t BOARD_DATA_FILES = 5;

// The record length the board's layout gives data file `file`; 0 for a number
// that is not one of the board's data files.
int16_t board_record_length(int16_t file);

// What a reader found wrong with one data file of the set.
struct BoardLayoutFault {
    int16_t file = -1;             // data file number; -1 = no fault
    std::string name;              // the data file's name, as CRV.P gives it ("" when unnamed)
    int32_t found = 0;             // the record length found
    bool missing = false;          // the set has no such data file
    bool from_parameters = false;  // found in CRV.P rather than in the file's header

    explicit operator bool() const { return file >= 0; }
    // One line for the operator: which file, what was found, what the board needs.
    std::string message() const;
};

// The record length a reader found for data file `file` (in its header, or in
// CRV.P when from_parameters) against the board's layout.
BoardLayoutFault board_record_length_fault(int16_t file, const std::string& name,
                                           int32_t record_length, bool from_parameters = false);

// The same for every listed data file of the set that isam_open_set has opened:
// each must be there and have the board's record length in its header. The
// files are those the caller reads records of.
BoardLayoutFault board_open_set_fault(std::initializer_list<int16_t> files);

// The board's data set, as the shipped CRV.P describes it: exactly five data
// files, numbered 0 to 4 in the board's order (MSGHEAD, MSGTEXT, USERDESC,
// UDHEAD, CALLER .DAT; the last step of each name compared in any case). Of
// another set the programs cannot tell which record length is right.
bool board_data_set(int16_t data_file_count, const std::vector<ParameterDataFile>& groups);

// For the board's data set, the first data-file group (of those read) whose
// record length in CRV.P is not the board's layout: CRV.P itself is wrong, and
// no answer about a file's header may follow it. No fault for any other set.
BoardLayoutFault board_parameter_fault(int16_t data_file_count,
                                       const std::vector<ParameterDataFile>& groups);

// The operator's line for such a fault: which group, what it gives, what the
// board needs, and to correct CRV.P (where the installed copy lies).
std::string board_parameter_fault_line(const BoardLayoutFault& fault);
