// The code page 437 table both ways: every upper byte comes back from its UTF-8
// form, characters the code page lacks and broken UTF-8 become '?', and the limit
// counts characters.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage, EveryByteComesBackFromItsUtf8Form) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0) continue;  // texts end at their NUL
        const std::string byte(1, char(b));
        const std::string utf8 = platform::cp437_to_utf8(byte);
        EXPECT_EQ(utf8.size() > 1, b >= 0x80) << b;
        EXPECT_EQ(platform::utf8_to_cp437(utf8, 40), byte) << b;
    }
}

TEST(CodePage, Utf8ToCp437) {
    struct Case {
        const char* utf8;
        std::size_t limit;
        const char* cp437;
    };
    const Case cases[] = {
        {"plain ASCII", 40, "plain ASCII"},
        {"Caf\xC3\xA9", 40, "Caf\x82"},                        // é
        {"\xC3\x9F\xE2\x96\x91\xCF\x80", 40, "\xE1\xB0\xE3"},  // ß ░ π
        {"\xE2\x82\xAC 5", 40, "? 5"},                         // € is not in the code page
        {"\xF0\x9F\x98\x80!", 40, "?!"},                       // nor is an emoji
        {"\xE2\x98\xBA", 40, "?"},    // the face shown for byte 1 is no control byte to store
        {"\xC3", 40, "?"},            // a cut sequence
        {"\xC0\xAF", 40, "??"},       // an overlong '/'
        {"\xED\xA0\x80", 40, "???"},  // a surrogate
        {"\x80x", 40, "?x"},          // a stray continuation
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\x82\x82"},  // characters are counted
        {"abc", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::utf8_to_cp437(c.utf8, c.limit), c.cp437) << c.utf8;
}

}  // namespace
