// The tests' reading of a text chain (text_chain_reader.h).
#include "tests/support/text_chain_reader.h"

#include <bitset>
#include <memory>

#include "board/board_records.h"
#include "board/text_chain_walk.h"
#include "record_manager/record_manager.h"

TextChainRead read_text_chain(uint16_t first_text) {
    TextChainRead result{TextChainState::complete, {}, 0, 0, 0, 0};
    // One bit per possible record number: a record seen twice closes a circle.
    auto visited = std::make_unique<std::bitset<65536>>();
    uint8_t buffer[text_record::size];
    struct Pieces {
        std::bitset<65536>& visited;
        uint8_t* buffer;
        TextChainRead& result;
        uint32_t owner(uint16_t r) const { return visited.test(r) ? 1 : 0; }
        uint32_t chain() const { return 1; }
        const uint8_t* read(uint16_t r, ChainEnd&) const {
            result.read_status = dat_read(TEXT_DATA, r, buffer);
            return result.read_status == 0 ? buffer : nullptr;
        }
        bool length_fits(const uint8_t* piece) const {
            return text_piece_length_fits(piece, text_record::size);
        }
        void take(uint16_t r, const uint8_t* piece) const {
            visited.set(r);
            const uint8_t* text = piece + text_record::text_bytes;
            result.text.insert(result.text.end(), text, text + piece[text_record::text_length]);
        }
    } pieces{*visited, buffer, result};
    const ChainWalk walk = walk_text_chain(first_text, pieces);
    result.pieces = uint16_t(walk.pieces);
    result.last_good = walk.previous;
    result.bad_record = walk.current;
    switch (walk.end) {
        case ChainEnd::complete:
            result.state = TextChainState::complete;
            break;
        case ChainEnd::outside:
        case ChainEnd::unreadable:
        case ChainEnd::released:
            result.state = TextChainState::bad_link;
            break;
        case ChainEnd::bad_length:
            result.state = TextChainState::bad_length;
            break;
        case ChainEnd::circle:
        case ChainEnd::shared:
            result.state = TextChainState::circular;
            break;
    }
    return result;
}
