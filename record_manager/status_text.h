// What each status code of the record manager means, in words an operator can act
// on, and what kind of file the file number reported with it names. MENDALL's own
// codes (120, 121) are not here: its failures carry their meaning themselves.
#pragma once

#include <cstdint>

// What the file number reported beside a status names.
enum class StatusSubject {
    none,            // no file: a state of the engine or of a record operation
    parameter_file,  // CRV.P as a whole (the file number is 0)
    data_group,      // the data-file group of CRV.P at that position (0-based)
    index_group,     // the index group at that position within its data file's groups
    data_file,       // the data file of that number
    index_file,      // the index file of that key number
    transfer,        // a block transfer: the data file or the index file of that number
};

struct StatusText {
    int16_t code;
    const char* name;  // KMIN_ERR ...
    StatusSubject subject;
    const char* meaning;  // completes "<the subject> ...", e.g. "cannot be opened"
};

// The entry of a code, or nullptr for a code the record manager never sets.
const StatusText* rm_status_text(int16_t code);

// True for the codes of a failed open or create, whose reason the platform layer keeps.
bool rm_status_is_open_failure(int16_t code);
