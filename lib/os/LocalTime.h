// Quillmark — the local calendar time of an instant, by the zone's rules for that date. Plain C++;
// a backend per system (localtime_posix.cpp, localtime_win.cpp).
#pragma once

#include <cstdint>
#include <ctime>

namespace qm::platform {

// `seconds` since the epoch as the local calendar time in `out`, with the offset in force on that
// date (summer or winter time of that year); false when the system cannot convert it.
bool localTime(std::int64_t seconds, std::tm &out);

}  // namespace qm::platform
