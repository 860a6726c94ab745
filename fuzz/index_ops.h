// The input format of the index-file fuzz target, shared with the seed
// generator: a two-byte head (buffer count, node units), the index file as a
// one-file bundle, then operations of one opcode byte, key_length key bytes and
// a 16-bit record number (also the split mode, modulo 3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace index_ops {

enum class Op : uint8_t {
    find_equal,
    find_ge,
    find_gt,
    find_lt,
    walk_forward,
    walk_backward,
    add,
    remove,
    remove_unique,
};
constexpr uint8_t OP_COUNT = 9;

constexpr std::size_t HEAD_SIZE = 2;
struct Head {
    int16_t buffers;     // 3 .. 10
    int16_t node_units;  // 1 .. 8
};
inline Head read_head(const uint8_t* data) {
    return Head{int16_t(3 + data[0] % 8), int16_t(1 + data[1] % 8)};
}
inline void write_head(const Head& head, uint8_t* out) {
    out[0] = uint8_t(head.buffers - 3);
    out[1] = uint8_t(head.node_units - 1);
}

}  // namespace index_ops
