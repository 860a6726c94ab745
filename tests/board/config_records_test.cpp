// The CFGINFO.DAT and NODE01.DAT templates against their tables, written out at
// literal offsets in the test support library.
#include "board/config_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/v304_fixtures.h"

namespace {

// Copying into vectors makes the comparison cover the length as well as every byte.
TEST(ConfigRecords, TemplatesMatchTheirTablesByteForByte) {
    const ConfigRecord config = config_template();
    EXPECT_EQ(std::vector<uint8_t>(config.begin(), config.end()), v304::expected_config_template());
    const NodeRecord node = node_template();
    EXPECT_EQ(std::vector<uint8_t>(node.begin(), node.end()), v304::expected_node_template());
}

TEST(ConfigRecords, TerminalTypeEntriesDecodeAsTabled) {
    const ConfigRecord config = config_template();
    // Entries are 30 bytes each from offset 918, so this is entry 1, at 948.
    const TerminalType amiga = decode_terminal_type(config.data() + 918 + 30);
    EXPECT_EQ(amiga.flags, 0x8000);
    EXPECT_EQ(amiga.mode_byte, 1);
    EXPECT_EQ(amiga.clear_screen, 12);
    EXPECT_STREQ(amiga.type_name, "Commodore Amiga");
    // Backspace, space, backspace: step back, blank the character, step back again.
    const uint8_t backspace[3] = {8, 32, 8};
    EXPECT_EQ(std::memcmp(amiga.backspace_sequence, backspace, 3), 0);
    // Entry 9, at offset 1188, has an empty name but still carries its own clear_screen value.
    const TerminalType last = decode_terminal_type(config.data() + 918 + 30 * 9);
    EXPECT_EQ(last.clear_screen, 28);
    EXPECT_EQ(last.mode_byte, 0);
    EXPECT_EQ(last.type_name[0], 0);
    uint8_t again[30];
    // Encoding the decoded entry must reproduce all 30 template bytes, which catches any byte the
    // decoder drops.
    encode_terminal_type(amiga, again);
    EXPECT_EQ(std::memcmp(again, config.data() + 948, 30), 0);
}

}  // namespace
