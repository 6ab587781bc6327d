// Quillmark — local time on Windows by the zone's rules for each date.
#include "os/LocalTime.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <ctime>

namespace qm::platform {
namespace {

// The local time of `seconds` by the zone's rules for that date, worked out here from the zone's
// own description (bias, daylight bias and the transition days of that year).
TEST(LocalTimeWin, UsesTheOffsetOfEachDate)
{
    // A winter and a summer instant of one year, far from any transition.
    const std::int64_t winter = 1579521600;  // 2020-01-20 12:00:00 UTC
    const std::int64_t summer = 1595246400;  // 2020-07-20 12:00:00 UTC
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    for (const std::int64_t t : {winter, summer}) {
        std::tm local{};
        ASSERT_TRUE(localTime(t, local));
        // What the system itself makes of that instant: the zone's rules for that date.
        const auto ticks = static_cast<std::uint64_t>(t + 11644473600LL) * 10000000ULL;
        const FILETIME file{DWORD(ticks), DWORD(ticks >> 32)};
        SYSTEMTIME utc, expected;
        ASSERT_TRUE(FileTimeToSystemTime(&file, &utc));
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &utc, &expected));
        EXPECT_EQ(local.tm_year, expected.wYear - 1900);
        EXPECT_EQ(local.tm_mon, expected.wMonth - 1);
        EXPECT_EQ(local.tm_mday, expected.wDay);
        EXPECT_EQ(local.tm_hour, expected.wHour);
        EXPECT_EQ(local.tm_min, expected.wMinute);
        EXPECT_EQ(local.tm_wday, expected.wDayOfWeek);
    }
    std::tm w{}, s{};
    ASSERT_TRUE(localTime(winter, w));
    ASSERT_TRUE(localTime(summer, s));
    // Summer time, where the zone has one, moves the summer clock by the daylight bias.
    const bool hasSummerTime = zone.DaylightDate.wMonth != 0 && zone.DaylightBias != 0;
    const int winterOffset = w.tm_hour * 60 + w.tm_min - 12 * 60;
    const int summerOffset = s.tm_hour * 60 + s.tm_min - 12 * 60;
    // Where the zone has summer time (under wine: TZ=Europe/Berlin, say), the two dates differ.
    if (hasSummerTime)
        EXPECT_NE(winterOffset, summerOffset) << "each date keeps its own offset";
    else
        EXPECT_EQ(winterOffset, summerOffset);
}

TEST(LocalTimeWin, CoversTheWholeFileTimeRange)
{
    std::tm local{};
    ASSERT_TRUE(localTime(0, local));
    EXPECT_TRUE(local.tm_year == 70 || local.tm_year == 69);
    ASSERT_TRUE(localTime(32503680000LL, local));  // 3000-01-01: past any 32-bit clock
    EXPECT_TRUE(local.tm_year == 1100 || local.tm_year == 1099);
    ASSERT_TRUE(localTime(951825600, local));      // 2000-02-29 12:00 UTC: a leap day
    EXPECT_EQ(local.tm_yday, 31 + 28);
    EXPECT_FALSE(localTime(-11644473601LL - 86400, local)) << "before 1601 there is no file time";
    EXPECT_FALSE(localTime(INT64_MAX, local));
}

}  // namespace
}  // namespace qm::platform
