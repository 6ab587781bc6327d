// Quillmark — whether this session has a screen the windows can be shown on.
#pragma once

namespace qm::platform {

// POSIX: a display server is named (DISPLAY or WAYLAND_DISPLAY), or Qt is told which platform
// to use (QT_QPA_PLATFORM). Windows: always; every session has a desktop.
bool hasDisplay();

}  // namespace qm::platform
