// A message's text as a chain of TextRecord pieces in MSGTEXT.DAT, written
// straight through the data-file layer (the text file has no index).
#include <cstring>

#include "board/board_records.h"
#include "record_manager/record_manager.h"

namespace {

struct Piece {
    std::size_t length;
    uint16_t next;
};

// Decides the length of the piece at the front of what remains and, when more
// follows, allocates the next piece's record now so the piece is written with its link.
bool plan_piece(std::size_t remaining, Piece& piece) {
    if (remaining > TEXT_PIECE_MAX) {
        piece.length = TEXT_PIECE_MAX;
        piece.next = dat_new_record(TEXT_DATA);
        return piece.next != 0;
    }
    piece.length = remaining;
    piece.next = 0;
    return true;
}

bool write_piece(uint16_t record_no, const uint8_t* bytes, const Piece& piece, TextRecord& record) {
    record.text_length = uint8_t(piece.length);
    record.next_text = piece.next;
    std::memcpy(record.text_bytes, bytes, piece.length);
    uint8_t buffer[text_record::size];
    encode_text_record(record, buffer);
    return dat_write(TEXT_DATA, record_no, buffer) == 0;
}

}  // namespace

TextChainWrite write_text_chain(uint16_t first_record, const uint8_t* text, std::size_t length,
                                TextRecord& record) {
    if (length == 0) return TextChainWrite::empty_text;
    uint16_t record_no = first_record;
    std::size_t remaining = length;
    const uint8_t* source = text;
    for (;;) {
        Piece piece{};
        if (!plan_piece(remaining, piece)) return TextChainWrite::allocation_failed;
        if (!write_piece(record_no, source, piece, record)) return TextChainWrite::write_failed;
        source += piece.length;
        remaining -= piece.length;
        if (piece.next == 0) return TextChainWrite::ok;
        record_no = piece.next;
    }
}
