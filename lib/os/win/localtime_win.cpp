// Quillmark — local time on Windows: from the file-time range, by the zone's rules for that date.
#include "os/LocalTime.h"

#include <windows.h>

namespace qm::platform {

bool localTime(std::int64_t seconds, std::tm &out)
{
    // 100-nanosecond ticks since 1601; SYSTEMTIME ends in the year 30827.
    constexpr std::int64_t kEpochSeconds = 11644473600;
    constexpr std::int64_t kMaxSeconds = 910692730085LL;
    if (seconds < -kEpochSeconds || seconds > kMaxSeconds - kEpochSeconds)
        return false;
    const auto ticks = static_cast<std::uint64_t>(seconds + kEpochSeconds) * 10000000ULL;
    FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&utcFile, &utc))
        return false;
    // The zone's rules for that date (its own daylight saving time, and where the system keeps
    // them the rules of that year), not today's offset as FileTimeToLocalFileTime would apply.
    static const auto byYear = reinterpret_cast<decltype(&SystemTimeToTzSpecificLocalTimeEx)>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                    "SystemTimeToTzSpecificLocalTimeEx")));
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    const bool done = byYear && GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID
                      && byYear(&zone, &utc, &local);
    if (!done && !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    out = {};
    out.tm_year = local.wYear - 1900;
    out.tm_mon = local.wMonth - 1;
    out.tm_mday = local.wDay;
    out.tm_hour = local.wHour;
    out.tm_min = local.wMinute;
    out.tm_sec = local.wSecond;
    out.tm_wday = local.wDayOfWeek;
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = local.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    out.tm_yday = kDaysBefore[out.tm_mon] + local.wDay - 1 + (leap && out.tm_mon > 1 ? 1 : 0);
    out.tm_isdst = -1;
    return true;
}

}  // namespace qm::platform
