// Quillmark — quillmark-export: the status line of a run on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qm::cli {

// One line on standard error (a console), redrawn at most ten times a second.
class Progress {
public:
    explicit Progress(bool on) : m_on(on), m_start(std::chrono::steady_clock::now()) {}

    // The counts, the time since the start and as much of the end of `current` as fits; `force`
    // redraws even within the interval.
    void show(std::int32_t files, std::int32_t folders, const std::string &current, bool force = false);

    // Ends the line, so that what follows starts on a line of its own.
    void finish();

private:
    bool m_on;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start, m_last;
};

}  // namespace qm::cli
