// Quillmark — the display on Windows: every session has a desktop.
#include "os/Display.h"

namespace qm::platform {

bool hasDisplay()
{
    return true;
}

}  // namespace qm::platform
