// Sorting keys for a bulk build: each key is turned into an image whose bytes
// stand in the order its key type compares them (key_sort_image, format.h), so
// that memcmp of two images orders the keys as idx_compare_keys does; the entries are then put in
// order by a radix sort of the images' first bytes (6 of them packed with the
// entry's place into one number for up to 65536 entries, 8 beside it for more)
// and a comparison of the rest, 8 bytes at a time as one number.
#include <algorithm>
#include <bit>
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
        // Eight bytes loaded at once, the first made the highest.
        std::memcpy(&word, image + at, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    }
    for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | (at + i < length ? image[at + i] : 0);
    return word;
}

uint64_t prefix_of(const uint8_t* image, std::size_t length) {
    return word_of(image, length, 0);
}

// A stable radix sort of the entries by their `prefix`, a byte a pass from the
// lowest, only over the bytes in which the entries' prefixes differ (only those
// are counted); spare has room for last - first entries.
void radix_by_prefix(SortEntry* first, SortEntry* last, SortEntry* spare) {
    const std::size_t n = std::size_t(last - first);
    uint64_t differing = 0;
    for (const SortEntry* e = first; e != last; ++e) differing |= e->prefix ^ first->prefix;
    int shifts[8];
    int varying = 0;
    for (int b = 0; b < 8; ++b)
        if ((differing >> (8 * b)) & 0xFF) shifts[varying++] = 8 * b;
    std::size_t counts[8][256];
    std::memset(counts, 0, sizeof counts[0] * std::size_t(varying));
    for (const SortEntry* e = first; e != last; ++e)
        for (int v = 0; v < varying; ++v) ++counts[v][(e->prefix >> shifts[v]) & 0xFF];
    SortEntry* from = first;
    SortEntry* to = spare;
    for (int v = 0; v < varying; ++v) {
        const int shift = shifts[v];
        std::size_t* start = counts[v];
        std::size_t at = 0;
        for (int x = 0; x < 256; ++x) at += std::exchange(start[x], at);
        for (std::size_t i = 0; i < n; ++i) to[start[(from[i].prefix >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

// Runs at least this long are sorted by radix passes, shorter ones by comparisons.
constexpr std::size_t RADIX_RUN = 64;

// The entries of one run whose images agree in their bytes before `at`, in the
// order their images' places give, put in order by the rest of their images: by
// the word at `at` (held in `prefix` from then on), and where that is equal too by
// the words after it, a word a level. Equal images keep the order of their places
// (the radix passes are stable, the comparisons end with the place), so equal
// keys keep the order they came in. Comparing whole words instead of bytes
// through the images is what makes long keys that share a stem cheap to sort.
void sort_by_words(SortEntry* first, SortEntry* last, const uint8_t* images, std::size_t length,
                   std::size_t at) {
    for (SortEntry* e = first; e != last; ++e)
        e->prefix = word_of(images + std::size_t(e->image) * length, length, at);
    const std::size_t n = std::size_t(last - first);
    // A run whose words already ascend (all equal, as the zeros after a short
    // name, or a record number that follows the entries' order) stays as it is.
    const bool in_order = std::is_sorted(first, last, [](const SortEntry& a, const SortEntry& b) {
        return a.prefix < b.prefix;
    });
    if (in_order) {
        // nothing to move
    } else if (n >= RADIX_RUN) {
        std::vector<SortEntry>& spare = rm.sort_spare;
        if (spare.size() < n) spare.resize(n);
        radix_by_prefix(first, last, spare.data());
    } else {
        std::sort(first, last, [](const SortEntry& a, const SortEntry& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : a.image < b.image;
        });
    }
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

// Up to 65536 entries (every key of one index), each entry is packed into one
// number: its image's first 6 bytes above its place among the images. The radix
// passes then move 8 bytes an entry instead of 16 and leave out the place's two
// bytes, which are in order already; a run of equal 6-byte prefixes is sorted by
// the rest of the images as sort_by_words sorts it.
constexpr std::size_t PACKED_PREFIX = 6;
constexpr std::size_t PACKED_MOST = std::size_t(1) << 16;

uint64_t packed_of(const uint8_t* image, std::size_t length, uint32_t place) {
    // The first 8 bytes as one number, of which the highest 6 are kept.
    return (word_of(image, length, 0) & ~uint64_t(0xFFFF)) | place;
}

uint32_t place_of(uint64_t packed) {
    return uint32_t(packed & 0xFFFF);
}

void sort_packed(std::vector<uint64_t>& packed, const uint8_t* images, std::size_t length) {
    std::size_t (&counts)[8][256] = rm.sort_counts;
    std::vector<uint64_t>& spare = rm.sort_packed_spare;
    std::memset(counts, 0, sizeof counts);
    for (const uint64_t e : packed)
        for (std::size_t b = 0; b < PACKED_PREFIX; ++b) ++counts[b][(e >> (16 + 8 * b)) & 0xFF];
    spare.resize(packed.size());
    for (std::size_t b = 0; b < PACKED_PREFIX; ++b) {
        const int shift = int(16 + 8 * b);
        std::size_t* start = counts[b];
        if (start[(packed[0] >> shift) & 0xFF] == packed.size()) continue;
        std::size_t at = 0;
        for (int v = 0; v < 256; ++v) at += std::exchange(start[v], at);
        for (const uint64_t e : packed) spare[start[(e >> shift) & 0xFF]++] = e;
        packed.swap(spare);
    }
    if (length <= PACKED_PREFIX) return;
    std::vector<SortEntry>& run = rm.sort_order;
    for (std::size_t i = 0; i < packed.size();) {
        std::size_t j = i + 1;
        while (j < packed.size() && (packed[j] >> 16) == (packed[i] >> 16)) ++j;
        if (j - i > 1) {
            run.clear();
            for (std::size_t k = i; k < j; ++k) run.push_back({0, 0, place_of(packed[k])});
            sort_by_words(run.data(), run.data() + run.size(), images, length, PACKED_PREFIX);
            const uint64_t high = packed[i] & ~uint64_t(0xFFFF);
            for (std::size_t k = i; k < j; ++k) packed[k] = high | run[k - i].image;
        }
        i = j;
    }
}

// True when the keys of the entries stand in order already, each not above the
// one after it as key_compare (and so their images) orders them: nothing is made
// for them then.
bool keys_in_order(const IndexFileControl* control, const uint8_t* keys,
                   const std::vector<uint32_t>& entries) {
    const int32_t length = control->key_length;
    const auto key = [&](uint32_t entry) { return keys + std::size_t(entry) * std::size_t(length); };
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (key_compare(key(entries[i - 1]), key(entries[i]), length, control->key_type) > 0)
            return false;
    return true;
}

}  // namespace

void idx_sort_entries(const IndexFileControl* control, const uint8_t* keys,
                      std::vector<uint32_t>* entries) {
    const std::size_t length = std::size_t(control->key_length);
    if (entries->size() < 2 || length == 0) return;
    if (keys_in_order(control, keys, *entries)) return;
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
    const bool packable = entries->size() <= PACKED_MOST &&
                          (!own_images || entries->back() < PACKED_MOST);
    if (packable) {
        std::vector<uint64_t>& packed = rm.sort_packed;
        packed.clear();
        for (const uint32_t entry : *entries) {
            const uint32_t place = own_images ? entry : uint32_t(packed.size());
            if (!own_images)
                key_sort_image(keys + std::size_t(entry) * length, int32_t(length),
                               control->key_type, made.data() + std::size_t(place) * length);
            packed.push_back(packed_of(images + std::size_t(place) * length, length, place));
        }
        sort_packed(packed, images, length);
        if (own_images) {
            for (std::size_t i = 0; i < packed.size(); ++i) (*entries)[i] = place_of(packed[i]);
        } else {
            std::vector<uint32_t>& came = rm.sort_came;
            came.assign(entries->begin(), entries->end());
            for (std::size_t i = 0; i < packed.size(); ++i)
                (*entries)[i] = came[place_of(packed[i])];
        }
        return;
    }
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
    sort_by_images(order, images, length);
    for (std::size_t i = 0; i < order.size(); ++i) (*entries)[i] = order[i].entry;
}
