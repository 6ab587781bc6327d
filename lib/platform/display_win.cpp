// Quillmark — the display on Windows: every session has a desktop.
#include "platform/Display.h"

namespace qm::platform {

bool hasDisplay()
{
    return true;
}

}  // namespace qm::platform
