// Today's date seam: the in-process fixed date and the CRV_TEST_TODAY form.
#include "platform/today.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace {

// Checks the date parser on its own, then the order in which today() picks its source: a fixed
// date first, then CRV_TEST_TODAY, then the clock. The fixed date and the variable outlast a
// single call, so the second test clears both before it ends.
TEST(ParseTestToday, AcceptsOnlyCalendarDatesInIsoForm) {
    auto date = platform::parse_test_today("1990-01-01");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->year, 1990);
    EXPECT_EQ(date->month, 1);
    EXPECT_EQ(date->day, 1);
    EXPECT_TRUE(platform::parse_test_today("2024-02-29"));
    EXPECT_TRUE(platform::parse_test_today("1999-12-31"));
    // 1900 is no leap year, being divisible by 100 but not by 400; "1990-1-01" lacks the zero
    // padding, and one trailing character spoils a good date.
    for (const char* bad : {"2023-02-29", "1900-02-29", "1990-04-31", "1990-13-01", "1990-00-10",
                            "1990-01-00", "1990-1-01", "90-01-01", "1990-01-01x", "1990/01/01", ""})
        EXPECT_FALSE(platform::parse_test_today(bad)) << bad;
    EXPECT_FALSE(platform::parse_test_today(nullptr));
}

TEST(Today, FixedDateWinsOverEnvironment) {
    test_support::set_env("CRV_TEST_TODAY", "2001-07-04");
    platform::CalendarDate from_environment = platform::today();
    EXPECT_EQ(from_environment.year, 2001);
    EXPECT_EQ(from_environment.month, 7);
    EXPECT_EQ(from_environment.day, 4);

    platform::fix_today(platform::CalendarDate{1987, 6, 15});
    platform::CalendarDate fixed = platform::today();
    EXPECT_EQ(fixed.year, 1987);
    EXPECT_EQ(fixed.month, 6);
    EXPECT_EQ(fixed.day, 15);

    platform::fix_today(std::nullopt);
    test_support::set_env("CRV_TEST_TODAY", "not a date");
    platform::CalendarDate clock = platform::today();
    EXPECT_GE(clock.year, 2020);  // the clock again, not a leftover fixed date
    test_support::unset_env("CRV_TEST_TODAY");
}

}  // namespace
