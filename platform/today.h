// Today's date: the POSIX counterpart of the DOS date service, read through
// localtime, with a seam that lets tests fix the date.
#pragma once

#include <optional>

namespace platform {

struct CalendarDate {
    int year;   // e.g. 1990
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// Today's local date. A date fixed with fix_today wins; otherwise a valid
// CRV_TEST_TODAY in the environment; otherwise the clock.
CalendarDate today();

// Test seam, in-process: fix the date today() returns (nullopt = use the
// clock again). Programs never call this.
void fix_today(std::optional<CalendarDate> date);

// Test seam, for program tests: the environment variable
//   CRV_TEST_TODAY=YYYY-MM-DD
// fixes the date of a whole run. A value that is not a calendar date in that
// form is ignored. No command-line option reaches this seam.
std::optional<CalendarDate> parse_test_today(const char* text);

}  // namespace platform
