// The walk along a message's text chain in MSGTEXT.DAT, written once for every
// reader of the file: MENDALL's link check and the tests read the pieces through
// the record manager, crvcheck and crvdump from raw images of the file, crvmaint
// through the record manager again. Each supplies the pieces and its own rules
// of ownership; the order of the tests and where a chain ends are the walk's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board_records.h"
#include "record_manager/format.h"

// Where a chain ended.
enum class ChainEnd : uint8_t {
    complete,    // the last piece has next_text 0
    outside,     // the link names no record of the file
    unreadable,  // the piece could not be read
    released,    // the link leads to a released record
    bad_length,  // the piece's text_length is above 253 or runs past its record
    circle,      // the link leads back to a piece this chain took
    shared,      // the link leads to a piece an earlier chain took
};

struct ChainWalk {
    ChainEnd end;
    uint16_t previous;  // the last piece taken, 0 when none was
    uint16_t current;   // where the chain ended: 0 when complete
    uint32_t owner;     // the chain that took current (circle, shared), else 0
    uint32_t pieces;    // pieces taken
};

// A piece's text fits it: at most TEXT_PIECE_MAX bytes, within the record.
constexpr bool text_piece_length_fits(const uint8_t* piece, std::size_t record_length) {
    const std::size_t length = piece[text_record::text_length];
    return length <= TEXT_PIECE_MAX && text_record::text_bytes + length <= record_length;
}

// Follows the chain from first_text. Pieces supplies, for a record number r:
//   uint32_t owner(uint16_t r)   the chain that took r, 0 for none (any r);
//   uint32_t chain()             this chain's own number, never 0;
//   const uint8_t* read(uint16_t r, ChainEnd& refused)
//                                the piece's bytes, or null with refused set to
//                                outside or unreadable;
//   bool length_fits(const uint8_t* piece)
//                                whether the reader takes the piece's length;
//   void take(uint16_t r, const uint8_t* piece)
//                                r belongs to this chain now.
// A piece some chain took is not read again, so a chain is never longer than the
// file, and a reader whose reads can fail sees each piece read at most once.
template <class Pieces>
ChainWalk walk_text_chain(uint16_t first_text, Pieces& pieces) {
    ChainWalk walk{ChainEnd::complete, 0, first_text, 0, 0};
    for (;;) {
        const uint16_t r = walk.current;
        if (const uint32_t owner = pieces.owner(r)) {
            walk.end = owner == pieces.chain() ? ChainEnd::circle : ChainEnd::shared;
            walk.owner = owner;
            return walk;
        }
        ChainEnd refused = ChainEnd::unreadable;
        const uint8_t* piece = pieces.read(r, refused);
        if (piece == nullptr) {
            walk.end = refused;
            return walk;
        }
        if (piece[text_record::text_length] == DELETED_MARK) {
            walk.end = ChainEnd::released;
            return walk;
        }
        if (!pieces.length_fits(piece)) {
            walk.end = ChainEnd::bad_length;
            return walk;
        }
        pieces.take(r, piece);
        ++walk.pieces;
        walk.previous = r;
        walk.current = get_u16(piece + text_record::next_text);
        if (walk.current == 0) return walk;
    }
}
