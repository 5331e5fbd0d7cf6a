// The end-to-end driver's waits under load: a window that is slow to answer
// one poll does not end a wait that still has time, while any other error
// does, and a wait that runs out names what it last failed to get.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "driver/driver.h"

namespace {

// A window whose thread stays busy until released.
class BusyWindow {
public:
    // The thread creates a message-only window, signals ready_, then blocks on release_ without
    // pumping. Until destruction, messages sent to the window go unanswered. Both events are
    // manual-reset, and the constructor waits on ready_ so window() is set before it returns.
    BusyWindow()
    {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] {
            window_ = CreateWindowExW(0, L"STATIC", L"busy", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
            SetEvent(ready_);
            WaitForSingleObject(release_, INFINITE);
            MSG msg;
            // After release, queued messages are drained and the window is destroyed on the thread
            // that created it.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            DestroyWindow(window_);
        });
        WaitForSingleObject(ready_, INFINITE);
    }
    ~BusyWindow()
    {
        // Releasing before the join lets the thread finish. The handles are closed only after the
        // join, since the thread waits on release_.
        SetEvent(release_);
        thread_.join();
        CloseHandle(ready_);
        CloseHandle(release_);
    }
    HWND window() const { return window_; }

private:
    HANDLE ready_ = nullptr;
    HANDLE release_ = nullptr;
    HWND window_ = nullptr;
    std::thread thread_;
};

TEST(DriverWaits, SendToAWindowThatDoesNotAnswerThrowsUnanswered)
{
    BusyWindow busy;
    ASSERT_NE(nullptr, busy.window());
    // With a 50 ms limit and no pumping thread, Send is expected to throw Unanswered rather than
    // block.
    EXPECT_THROW(kd::Send(busy.window(), WM_NULL, 0, 0, kd::Ms{50}), kd::Unanswered);
}

TEST(DriverWaits, AnUnansweredPollIsNotReadyYet)
{
    int polls = 0;
    // The first two polls throw Unanswered; the wait is expected to treat them as not ready and to
    // succeed on the third.
    EXPECT_NO_THROW(kd::WaitUntil("the third poll", [&] {
        if (++polls < 3)
            throw kd::Unanswered("the window did not answer");
        return true;
    }, kd::Ms{10000}));
    EXPECT_EQ(3, polls);
}

TEST(DriverWaits, AnyOtherErrorEndsTheWait)
{
    int polls = 0;
    try {
        kd::WaitUntil("nothing", [&]() -> bool {
            ++polls;
            throw kd::Error("more than one dialog open");
        }, kd::Ms{10000});
        ADD_FAILURE() << "the wait went on";
    } catch (const kd::Unanswered &) {
        ADD_FAILURE() << "reported as unanswered";
    } catch (const kd::Error &e) {
        EXPECT_EQ(std::string("more than one dialog open"), e.what());
    }
    // A single poll shows that the other error ended the wait at once, passing through with its
    // own text.
    EXPECT_EQ(1, polls);
}

TEST(DriverWaits, AWaitThatRunsOutNamesWhatWasAwaitedAndTheLastUnansweredPoll)
{
    try {
        kd::WaitUntil("the list's rows", [&]() -> bool {
            throw kd::Unanswered("the window of class SysListView32 did not answer");
        }, kd::Ms{60});
        ADD_FAILURE() << "the wait did not run out";
    } catch (const kd::Unanswered &) {
        ADD_FAILURE() << "the poll's error escaped";
    } catch (const kd::Error &e) {
        // The expected text joins the 60 ms limit, the awaited thing and the last Unanswered
        // poll's message.
        EXPECT_EQ(std::string("timed out after 60 ms waiting for the list's rows (last poll: the "
                              "window of class SysListView32 did not answer)"),
                  e.what());
    }
}

}  // namespace
