// Sorting keys for a bulk build: each key is turned into an image whose bytes
// stand in the order its key type compares them, so that memcmp of two images
// orders the keys as idx_compare_keys does; the entries are then put in order by
// a radix sort of the images' first 8 bytes and a comparison of the rest.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "record_manager/engine.h"

namespace {

// A key's bytes in the order its type compares them.
void comparable_image(const uint8_t* key, std::size_t length, uint8_t key_type, uint8_t* image) {
    std::size_t reversed = 0;
    if (key_type == KEY_BINARY) reversed = length;
    if (key_type == KEY_BINARY_RECNO) reversed = length >= 2 ? length - 2 : 0;
    for (std::size_t i = 0; i < reversed; ++i) image[i] = key[reversed - 1 - i];
    for (std::size_t i = reversed; i < length; ++i) image[i] = key[i];
}

struct SortEntry {
    uint64_t prefix;  // the image's first 8 bytes, the first one highest
    uint32_t entry;
    uint32_t image;  // the entry's place among the images
};

// A radix sort by the 8-byte prefix, a byte a pass from the lowest (the counts
// of all eight bytes taken in one pass, and a pass left out where every prefix
// has the same byte), then each run of equal prefixes by the rest of the image.
// The radix passes keep the entries' order among equal prefixes, and the runs are
// sorted with the image's place as the last criterion, so equal keys keep the
// order they came in.
void sort_by_images(std::vector<SortEntry>& order, const std::vector<uint8_t>& images,
                    std::size_t length) {
    static std::size_t counts[8][256];
    std::memset(counts, 0, sizeof counts);
    for (const SortEntry& e : order)
        for (int b = 0; b < 8; ++b) ++counts[b][(e.prefix >> (8 * b)) & 0xFF];
    std::vector<SortEntry> spare(order.size());
    for (int b = 0; b < 8; ++b) {
        const int shift = 8 * b;
        std::size_t* start = counts[b];
        if (start[(order[0].prefix >> shift) & 0xFF] == order.size()) continue;
        std::size_t at = 0;
        for (int v = 0; v < 256; ++v) at += std::exchange(start[v], at);
        for (const SortEntry& e : order) spare[start[(e.prefix >> shift) & 0xFF]++] = e;
        order.swap(spare);
    }
    if (length <= 8) return;
    const auto rest_before = [&](const SortEntry& a, const SortEntry& b) {
        const int c = std::memcmp(images.data() + std::size_t(a.image) * length + 8,
                                  images.data() + std::size_t(b.image) * length + 8, length - 8);
        return c != 0 ? c < 0 : a.image < b.image;
    };
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && order[j].prefix == order[i].prefix) ++j;
        if (j - i > 1) std::sort(order.begin() + long(i), order.begin() + long(j), rest_before);
        i = j;
    }
}

}  // namespace

void idx_sort_entries(const IndexFileControl* control, const uint8_t* keys,
                      std::vector<uint32_t>* entries) {
    const std::size_t length = std::size_t(control->key_length);
    if (entries->size() < 2 || length == 0) return;
    std::vector<uint8_t> images(entries->size() * length);
    std::vector<SortEntry> order;
    order.reserve(entries->size());
    for (const uint32_t entry : *entries) {
        uint8_t* image = images.data() + order.size() * length;
        comparable_image(keys + std::size_t(entry) * length, length, control->key_type, image);
        uint64_t prefix = 0;
        for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < length ? image[i] : 0);
        order.push_back({prefix, entry, uint32_t(order.size())});
    }
    const auto before = [&](const SortEntry& a, const SortEntry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (length <= 8) return false;
        return std::memcmp(images.data() + std::size_t(a.image) * length + 8,
                           images.data() + std::size_t(b.image) * length + 8, length - 8) < 0;
    };
    if (std::is_sorted(order.begin(), order.end(), before)) return;
    sort_by_images(order, images, length);
    for (std::size_t i = 0; i < order.size(); ++i) (*entries)[i] = order[i].entry;
}
