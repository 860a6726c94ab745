// The tests' reading of a text chain (text_chain_reader.h).
#include "tests/support/text_chain_reader.h"

#include <bitset>
#include <memory>

#include "board/board_records.h"
#include "record_manager/record_manager.h"

TextChainRead read_text_chain(uint16_t first_text) {
    TextChainRead result{TextChainState::complete, {}, 0, 0, 0, 0};
    // One bit per possible record number: a record seen twice closes a circle.
    auto visited = std::make_unique<std::bitset<65536>>();
    uint8_t buffer[text_record::size];
    uint16_t current = first_text;
    for (;;) {
        if (visited->test(current)) {
            result.state = TextChainState::circular;
            result.bad_record = current;
            return result;
        }
        int16_t status = dat_read(TEXT_DATA, current, buffer);
        if (status != 0 || buffer[text_record::text_length] == DELETED_MARK) {
            result.state = TextChainState::bad_link;
            result.bad_record = current;
            result.read_status = status;
            return result;
        }
        TextRecord piece = decode_text_record(buffer);
        if (piece.text_length > TEXT_PIECE_MAX) {
            result.state = TextChainState::bad_length;
            result.bad_record = current;
            return result;
        }
        visited->set(current);
        result.text.insert(result.text.end(), piece.text_bytes,
                           piece.text_bytes + piece.text_length);
        ++result.pieces;
        result.last_good = current;
        if (piece.next_text == 0) return result;
        current = piece.next_text;
    }
}
