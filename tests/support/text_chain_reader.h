// A message text read back piece by piece, for tests that check what the board
// layer and the programs wrote: the chain walk with every way it can break.
#pragma once

#include <cstdint>
#include <vector>

enum class TextChainState {
    complete,    // the last piece has next_text 0
    bad_link,    // a piece could not be read, or is a released record
    bad_length,  // a piece's text_length is above 253
    circular,    // a link leads back to a piece already read in this chain
};

struct TextChainRead {
    TextChainState state;
    std::vector<uint8_t> text;  // the bytes of every good piece, in order
    uint16_t pieces;            // good pieces read
    uint16_t last_good;         // record number of the last good piece, 0 when none
    uint16_t bad_record;        // record where the chain broke (0 when complete)
    int16_t read_status;        // dat_read's status at a bad link, else 0
};

// Follows a chain from first_text with dat_read(TEXT_DATA, ...). Never loops: a
// record is visited at most once, so a chain cannot be longer than the file's
// record count.
TextChainRead read_text_chain(uint16_t first_text);
