// Quillmark — the display on POSIX systems: named by the environment.
#include "os/Display.h"

#include <cstdlib>

namespace qm::platform {

bool hasDisplay()
{
    auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace qm::platform
