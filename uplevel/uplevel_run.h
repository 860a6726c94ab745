// The state of one run of UPLEVEL: main builds it and hands it to every stage
// (the fuzz target builds one for each input); nothing of a run lives outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board_layout.h"
#include "board/board_records.h"
#include "board/old_records.h"
#include "uplevel/conversion_report.h"
#include "uplevel/run_guard.h"
#include "uplevel/uplevel.h"

// One of the twelve 3.04 files of the conversion list (CONVERSION_FILE_BASES, in
// the order they are renamed and deleted): the name it has on the disk once found
// (a board copied from DOS media may hold it in any case), the .OLD name it is
// renamed to, and whether the rename is done.
struct OldFileName {
    std::string dat;  // as found on the disk
    std::string old;  // the .OLD name in the case of the found name
    bool renamed = false;
};

// The conversion's record buffers, one per kind, all 0 at start and reused, as
// the board's own tools do; the record layer keeps the current record by
// reference, so they live as long as the run.
struct ConversionRecords {
    UserRecord user{};
    MessageHeader header{};
    TextRecord piece{};
    FileAreaRecord entry{};
    CallerRecord caller{};
    uint8_t record_bytes[TEXT_RECORD_LENGTH] = {};  // the encoded record, for each kind
};

// What run_guard.cpp keeps for the undo after a failure and for an interrupt.
struct GuardState {
    // Read by the interrupt handler, which on Windows runs on a thread of its own.
    std::atomic<int> stage{int(RunStage::asking)};
    // The native paths of the files the run creates, removed by the undo.
    std::vector<std::string> created_files;
    // What fail_with said about the failure, for the line after the message.
    bool detail_set = false;
    std::string detail_file, detail_reason, detail_advice;
    // One line per stage, made before the handlers are installed.
    std::string interrupt_lines[int(RunStage::done) + 1];
};

struct UplevelRun {
    UplevelRun() = default;
    UplevelRun(const UplevelRun&) = delete;
    UplevelRun& operator=(const UplevelRun&) = delete;

    OldFileName conversion_list[CONVERSION_FILES];
    // The board's data files as CRV.P names them, for the count after the conversion.
    std::string board_data_paths[BOARD_DATA_FILES];
    ConversionRecords records;
    ConversionReport report;
    GuardState guard;
};
