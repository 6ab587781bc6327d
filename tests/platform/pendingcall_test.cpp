// Quillmark — calls that may never return, waited for a limited time on a thread of their own.
#include "os/PendingCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

using namespace qm::platform;
using namespace std::chrono_literals;

namespace {

// A call that returns 7 once released, counting how often it was started. The calls share their
// state, so a call still running after the test has let go of it touches nothing freed.
struct HeldCall {
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::function<int()> call()
    {
        return [starts = starts, released = released] {
            ++*starts;
            released.wait();
            return 7;
        };
    }
    int started() const { return *starts; }
};

}  // namespace

TEST(PendingCall, StuckCallIsLeftAndNotStartedAgain)
{
    HeldCall held;
    EXPECT_EQ(answerWithin<int>("held:a", held.call(), 50ms), std::nullopt);
    // The same key while it is stuck: no second thread, and no wait beyond its patience.
    EXPECT_EQ(answerWithin<int>("held:a", held.call(), 50ms), std::nullopt);
    EXPECT_EQ(held.started(), 1);

    // Another key is a call of its own.
    HeldCall other;
    EXPECT_EQ(answerWithin<int>("held:b", other.call(), 10ms), std::nullopt);
    EXPECT_EQ(other.started(), 1);
    other.release.set_value();

    // Once it returns, the one still kept has its answer; a later look is a fresh call.
    const auto pending = PendingCall<int>::start("held:a", held.call());
    held.release.set_value();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->waitUntil(PendingCall<int>::Clock::now() + 60s, 60s), 7);
    EXPECT_EQ(held.started(), 1);
    EXPECT_EQ(answerWithin<int>("held:a", held.call(), 60s), 7);
    EXPECT_EQ(held.started(), 2);
}

TEST(PendingCall, CallThatThrowsEndsWithoutAnswer)
{
    std::atomic<int> starts{0};
    const auto throwing = [&starts]() -> int {
        ++starts;
        throw std::runtime_error("gone");
    };
    EXPECT_EQ(answerWithin<int>("throws", throwing, 60s), std::nullopt);
    EXPECT_EQ(answerWithin<int>("throws", throwing, 60s), std::nullopt);
    EXPECT_EQ(starts, 2);  // an ended call is not kept
}
