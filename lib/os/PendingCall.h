// Quillmark — a call into a file system that may never return, made on a thread of its own.
// The share of a server that cannot be reached holds stat and opendir for minutes, and the
// callers are windows: they wait a limited time and go on without the answer.
// Plain C++, the same on every system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::platform {

// How long a window waits for a file system's answer before it goes on without it: the drive
// list, the look at a folder before it is listed or searched. A share on a network that answers
// at all answers well within it; a person notices a window held longer.
inline constexpr std::chrono::milliseconds kAnswerPatience{1000};

template <typename T>
class PendingCall {
public:
    using Clock = std::chrono::steady_clock;

    // Starts call on a thread of its own, or gives back the call of the same key that has not
    // returned yet: a server that does not answer holds one thread, not one per look. Keys name
    // the job and its subject ("root:/mnt/nas"). nullptr when no thread can be started. call
    // must not throw; if it does, the call ends without a result.
    static std::shared_ptr<PendingCall> start(const std::string &key, std::function<T()> call)
    {
        static std::mutex mutex;
        static std::map<std::string, std::shared_ptr<PendingCall>> running;
        const std::lock_guard lock(mutex);
        std::shared_ptr<PendingCall> &slot = running[key];
        if (slot && !slot->finished())
            return slot;
        auto pending = std::make_shared<PendingCall>();
        try {
            std::thread([pending, call = std::move(call)] {
                std::optional<T> result;
                try {
                    result = call();
                } catch (...) {
                }
                const std::lock_guard done(pending->m_mutex);
                pending->m_result = std::move(result);
                pending->m_finished = true;
                pending->m_answered.notify_all();
            }).detach();
        } catch (const std::system_error &) {
            running.erase(key);
            return nullptr;
        }
        slot = pending;
        return pending;
    }

    // The result, waited for until deadline but no longer than patience after the call began
    // (a call already stuck that long is not waited for again); nullopt without one by then.
    std::optional<T> waitUntil(Clock::time_point deadline, Clock::duration patience)
    {
        std::unique_lock lock(m_mutex);
        m_answered.wait_until(lock, std::min(deadline, m_started + patience), [this] { return m_finished; });
        return m_result;
    }

private:
    bool finished()
    {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }

    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_finished = false;
    std::optional<T> m_result;
    const Clock::time_point m_started = Clock::now();
};

// call's result when it comes within patience (see PendingCall), else nullopt.
template <typename T>
std::optional<T> answerWithin(const std::string &key, std::function<T()> call, std::chrono::milliseconds patience)
{
    const auto pending = PendingCall<T>::start(key, std::move(call));
    return pending ? pending->waitUntil(PendingCall<T>::Clock::now() + patience, patience) : std::nullopt;
}

}  // namespace qm::platform
