// Today's local date from the clock, unless a test has fixed it in process
// or through CRV_TEST_TODAY.
#include "platform/today.h"

#include <cstdlib>
#include <ctime>

#include "platform/test_seam.h"

namespace platform {

namespace {

// Empty means no date is fixed in process, so today() goes on to the environment and then the
// clock.
std::optional<CalendarDate> fixed_date;

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table unchecked.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Reads exactly `width` decimal digits; false when any is not a digit.
bool read_digits(const char* text, int width, int& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
        // The terminating NUL is no digit either, so a short string stops the scan at its end.
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

CalendarDate clock_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

std::optional<CalendarDate> parse_test_today(const char* text) {
    if (text == nullptr) return std::nullopt;
    CalendarDate date{};
    // Left-to-right evaluation keeps every read inside the string: "1990-2" fails at the NUL after
    // the 2, before text[7] is looked at.
    if (!read_digits(text, 4, date.year) || text[4] != '-' ||
        !read_digits(text + 5, 2, date.month) || text[7] != '-' ||
        !read_digits(text + 8, 2, date.day) || text[10] != '\0')
        return std::nullopt;
    if (date.month < 1 || date.month > 12) return std::nullopt;
    // 1900-02-29 is refused, 2000-02-29 accepted.
    if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return std::nullopt;
    return date;
}

CalendarDate today() {
    if (fixed_date) return *fixed_date;
    if (auto from_environment = parse_test_today(platform::test_seam("CRV_TEST_TODAY")))
        return *from_environment;
    return clock_date();
}

void fix_today(std::optional<CalendarDate> date) {
    fixed_date = date;
}

}  // namespace platform
