// A strict reader of the JSON the operator tools write, for tests: whole values
// with objects, arrays, strings (escapes decoded to UTF-8), integers, true,
// false and null. Anything else, trailing text included, is refused.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct Json {
    enum class Type { null, boolean, integer, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    int64_t integer = 0;
    std::string text;
    std::vector<Json> items;                            // array
    std::vector<std::pair<std::string, Json>> members;  // object, in written order

    // The member named key; throws std::out_of_range when there is none.
    const Json& operator[](const std::string& key) const;
    // The member names of an object, in written order.
    std::vector<std::string> keys() const;
};

// Parses one JSON text; throws std::runtime_error naming the offset of bad input.
Json parse_json(const std::string& text);

// One value per line (JSON lines); an empty last line is allowed.
std::vector<Json> parse_json_lines(const std::string& text);

}  // namespace test_support
