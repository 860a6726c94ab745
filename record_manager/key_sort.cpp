// Sorting keys for a bulk build: each key is turned into an image whose bytes
// stand in the order its key type compares them (key_sort_image, format.h), so
// that memcmp of two images orders the keys as idx_compare_keys does; the entries are then put in
// order by a radix sort of the images' first 8 bytes and a comparison of the rest.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine.h"

namespace {

// The 8 bytes of an image from `at` as a number, the first byte highest; bytes
// past the image's end count as zeros.
uint64_t word_of(const uint8_t* image, std::size_t length, std::size_t at) {
    uint64_t word = 0;
    if (at + 8 <= length) {
        for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | image[at + i];
        return word;
    }
    for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | (at + i < length ? image[at + i] : 0);
    return word;
}

uint64_t prefix_of(const uint8_t* image, std::size_t length) {
    return word_of(image, length, 0);
}

// The entries of one run whose images agree in their bytes before `at`, put in
// order by the rest of their images: by the word at `at` (held in `prefix` from
// then on), and where that is equal too by the words after it, a word a level.
// The image's place decides between equal images, so equal keys keep the order
// they came in. Comparing whole words instead of bytes through the images is
// what makes long keys that share a stem cheap to sort.
void sort_by_words(SortEntry* first, SortEntry* last, const uint8_t* images, std::size_t length,
                   std::size_t at) {
    for (SortEntry* e = first; e != last; ++e)
        e->prefix = word_of(images + std::size_t(e->image) * length, length, at);
    std::sort(first, last, [](const SortEntry& a, const SortEntry& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.image < b.image;
    });
    if (at + 8 >= length) return;
    for (SortEntry* i = first; i != last;) {
        SortEntry* j = i + 1;
        while (j != last && j->prefix == i->prefix) ++j;
        if (j - i > 1) sort_by_words(i, j, images, length, at + 8);
        i = j;
    }
}

// A radix sort by the 8-byte prefix, a byte a pass from the lowest (the counts
// of all eight bytes taken in one pass, and a pass left out where every prefix
// has the same byte), then each run of equal prefixes by the rest of the image.
// The radix passes keep the entries' order among equal prefixes, and the runs are
// sorted with the image's place as the last criterion, so equal keys keep the
// order they came in. The spare array is kept from sort to sort, so that its
// pages are not faulted in again for every index.
void sort_by_images(std::vector<SortEntry>& order, const uint8_t* images, std::size_t length) {
    std::size_t (&counts)[8][256] = rm.sort_counts;
    std::vector<SortEntry>& spare = rm.sort_spare;
    std::memset(counts, 0, sizeof counts);
    for (const SortEntry& e : order)
        for (int b = 0; b < 8; ++b) ++counts[b][(e.prefix >> (8 * b)) & 0xFF];
    spare.resize(order.size());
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
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && order[j].prefix == order[i].prefix) ++j;
        if (j - i > 1) sort_by_words(order.data() + i, order.data() + j, images, length, 8);
        i = j;
    }
}

}  // namespace

void idx_sort_entries(const IndexFileControl* control, const uint8_t* keys,
                      std::vector<uint32_t>* entries) {
    const std::size_t length = std::size_t(control->key_length);
    if (entries->size() < 2 || length == 0) return;
    // A string key is its own image; when the entries come in ascending order the
    // keys serve as the images where they lie, and an entry's number tells the
    // order in which equal keys came.
    const bool own_images = control->key_type != KEY_BINARY &&
                            control->key_type != KEY_BINARY_RECNO &&
                            std::is_sorted(entries->begin(), entries->end());
    std::vector<uint8_t>& made = rm.sort_images;
    made.clear();
    if (!own_images) made.resize(entries->size() * length);
    const uint8_t* images = own_images ? keys : made.data();
    // Kept from sort to sort, as the spare array is.
    std::vector<SortEntry>& order = rm.sort_order;
    order.clear();
    order.reserve(entries->size());
    for (const uint32_t entry : *entries) {
        const uint32_t place = own_images ? entry : uint32_t(order.size());
        if (!own_images)
            key_sort_image(keys + std::size_t(entry) * length, int32_t(length), control->key_type,
                           made.data() + std::size_t(place) * length);
        order.push_back({prefix_of(images + std::size_t(place) * length, length), entry, place});
    }
    const auto before = [&](const SortEntry& a, const SortEntry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (length <= 8) return false;
        return std::memcmp(images + std::size_t(a.image) * length + 8,
                           images + std::size_t(b.image) * length + 8, length - 8) < 0;
    };
    if (std::is_sorted(order.begin(), order.end(), before)) return;
    sort_by_images(order, images, length);
    for (std::size_t i = 0; i < order.size(); ++i) (*entries)[i] = order[i].entry;
}
