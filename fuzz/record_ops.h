// The operations of the record-operations fuzz target, shared with the seed
// generator: an opcode byte, a byte that chooses the data file (modulo their
// count) and the key (modulo the key count), and two bytes that seed the record
// or search key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace record_ops {

enum class Op : uint8_t {
    add,
    rewrite,
    remove,
    find_equal,
    find_at_least,
    find_greater,
    find_less,
    first,
    last,
    next,
    previous,
};
constexpr uint8_t OP_COUNT = 11;
constexpr std::size_t OP_SIZE = 4;

}  // namespace record_ops
