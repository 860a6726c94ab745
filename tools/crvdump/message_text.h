// Message texts for export: the pieces of a 4.20 text chain gathered from the
// text file's image, and a text split into its lines at the NULs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/crvdump/row_writer.h"

namespace dump {

// The text file's records as read, for following chains without the engine.
struct TextFileImage {
    int record_length = 0;
    uint32_t first_record = 0;
    uint32_t last_record = 0;
    std::vector<uint8_t> bytes;
};

struct ChainText {
    std::vector<uint8_t> bytes;
    bool complete = false;
    std::string problem;  // why the chain ended early, for the warning
};

// Follows the chain from first_text; each piece is taken once, so a circle ends it.
ChainText gather_chain(const TextFileImage& texts, uint16_t first_text);

// The same walk for many chains of one text file: the bytes and the marks of the
// pieces taken are kept from chain to chain instead of being made anew.
class ChainGatherer {
   public:
    explicit ChainGatherer(const TextFileImage& texts);
    // Gathers into out, whose bytes and problem are replaced.
    void gather(uint16_t first_text, ChainText& out);

   private:
    const TextFileImage& texts_;
    std::vector<uint32_t> taken_;  // chain number that took each piece
    uint32_t chain_ = 0;
};

struct SplitText {
    std::vector<std::string> lines;  // raw 8-bit lines, without their NULs
    bool complete = false;           // the empty line that ends a text was found
};

// Lines end at a NUL; the text ends at the first empty line. Bytes after it are
// ignored; a text without it keeps its last unterminated bytes as a line.
SplitText split_lines(const uint8_t* bytes, std::size_t size);

// The same split as spans of bytes, into lines (replaced); returns whether the
// empty line that ends a text was found.
bool split_line_spans(const uint8_t* bytes, std::size_t size, std::vector<ByteSpan>& lines);

}  // namespace dump
