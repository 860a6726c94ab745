// A record-manager status with its file number put in words for the operator:
// which file of the set it concerns (named as CRV.P names it) and what the code
// means, with the system's reason when a file could not be opened.
#pragma once

#include <cstdint>
#include <string>

#include "platform/open_failure.h"

// Which of the set's files a block transfer code (seek, read, write) concerns; the
// file number alone cannot tell a data file from an index of the same number.
enum class TransferFile { unknown, data_file, index_file };

// What the caller knows beyond the status and its file number.
struct StatusContext {
    // Which file a block transfer code concerns.
    TransferFile transfer = TransferFile::unknown;
    // The data file whose index groups were being read (a group position counts
    // within them); nullptr: the last data file CRV.P gives before it stops.
    const char* group_data_file = nullptr;
    // The meaning of the code where the caller gives it one of its own.
    const char* meaning = nullptr;
};

// "13: data file MSGHEAD.DAT cannot be opened: No such file or directory".
// `parameter_path` is the set's CRV.P, read again only for the names of its files;
// `failure` the facts of the failed open, taken before anything else was opened.
std::string explain_status(int16_t status, int16_t file, const char* parameter_path,
                           const platform::OpenFailure& failure, const StatusContext& context = {});
