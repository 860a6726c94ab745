// The seeded generator of the sample-set writers (crvgen, full_board): a small one
// of our own, so that a seed gives the same data set on every machine and library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sample {

class Random {
   public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from lo to hi, both included.
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + uint32_t(next() % (hi - lo + 1)); }
    bool chance(uint32_t percent) { return range(1, 100) <= percent; }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[range(0, N - 1)];
    }

   private:
    uint64_t state_;
};

}  // namespace sample
