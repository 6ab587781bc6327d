// Quillmark — local time on POSIX systems: the C library's zone rules (TZ, /etc/localtime).
#include "os/LocalTime.h"

namespace qm::platform {

bool localTime(std::int64_t seconds, std::tm &out)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace qm::platform
