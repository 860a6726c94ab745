// SHELVER: puts the files of one directory on offer in a file area of the
// board. Reads the options, opens the file set, scans, closes and prints the total.
#include <cstdio>

#include "board/board_records.h"
#include "board/fail.h"
#include "record_manager/record_manager.h"
#include "shelver/options.h"
#include "shelver/scan.h"

int main(int argc, char** argv) {
    std::printf("SHELVER - Corvane Local file utility - 4.20\n");
    std::printf("Describes new files of a directory and adds them to a file area\n\n");

    shelver::RunSettings settings = shelver::read_arguments(argc, argv);
    if (isam_open_set("CRV.P", OPEN_EXISTING) != 0) fail("Can't open ISAM files");

    shelver::scan_directory(settings);

    int total = idx_key_count(FILE_NAME_KEY);
    if (isam_close_set() != 0) fail("Can't close ISAM files");
    std::printf("\nTotal files: %d\n", total);
    return 0;
}
