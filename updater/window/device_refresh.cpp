/*
 * Runs device-list refreshes through a single Refresher guarded by one mutex. Each request raises
 * a generation count and wakes a worker thread that starts on first use. The worker reads a
 * snapshot with the lock released and posts kMsgRefreshDone. Apply, on the window's thread, shows
 * that snapshot only if no newer request came meanwhile. A deferral count holds requests back and
 * merges them, and actions waiting for the list to settle run after the last applied pass.
 */
#include "window/device_refresh.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "discovery/device_list.h"
#include "update/replug_watch.h"
#include "window/device_list_view.h"
#include "window/replug_note.h"

namespace {

ReplugCheck Stronger(ReplugCheck a, ReplugCheck b)
{
    // Relies on the enum order None < Removal < Arrival, so merged requests keep the strongest
    // check: Removal merged with Arrival gives Arrival.
    return std::max(a, b);
}

class Refresher {
public:
    ~Refresher() { Stop(); }

    void Request(HWND window, ReplugCheck check)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The most recent requesting window receives the done message.
        window_ = window;
        if (deferral_ > 0) {
            deferred_ = true;
            deferred_check_ = Stronger(deferred_check_, check);
            return;
        }
        check_ = Stronger(check_, check);
        WantPassLocked();
    }

    void Apply()
    {
        std::optional<DeviceListSnapshot> snapshot;
        ReplugCheck check = ReplugCheck::None;
        std::vector<std::function<void()>> settled;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A done message with no finished pass returns without doing anything.
            if (!finished_)
                return;
            if (finished_generation_ != wanted_) {
                finished_.reset();   // overtaken: the newer pass will be shown
                return;
            }
            snapshot = std::move(finished_);
            finished_.reset();
            // The merged check is used up by this pass, and a later request collects its own.
            check = std::exchange(check_, ReplugCheck::None);
            // Settled actions run only when no further pass is requested or running; otherwise a
            // later Apply takes them.
            if (IdleLocked())
                settled = std::exchange(settled_, {});
        }
        // Runs outside the lock, so code reached from ApplyDeviceList, ConfirmReplugs or the
        // actions may call back into the Refresher.
        ApplyDeviceList(std::move(*snapshot));
        if (check != ReplugCheck::None)
            ConfirmReplugs(check == ReplugCheck::Arrival);
        for (std::function<void()> &action : settled)
            action();
    }

    bool Idle()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return IdleLocked();
    }

    void WhenSettled(std::function<void()> action)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // With no pass pending, the action runs at once on the caller's thread, outside the
            // lock.
            if (!IdleLocked()) {
                settled_.push_back(std::move(action));
                return;
            }
        }
        action();
    }

    void BeginDeferral()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++deferral_;
    }

    void EndDeferral()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An End without a matching Begin is ignored. Only the outermost End starts a pass, and
        // only if something was deferred.
        if (deferral_ == 0 || --deferral_ > 0 || !deferred_)
            return;
        deferred_ = false;
        check_ = Stronger(check_, std::exchange(deferred_check_, ReplugCheck::None));
        WantPassLocked();
    }

    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            // The atomic copy lets a running pass, which holds no lock, see the stop through its
            // cancel callback.
            stopping_.store(true);
            // Moving the thread out leaves thread_ unjoinable, so a later request starts a fresh
            // thread. The join happens outside the lock because Run needs the lock to finish.
            thread = std::move(thread_);
        }
        changed_.notify_all();
        if (thread.joinable())
            thread.join();
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Flags are reset only after the worker has exited, so the next thread starts clean;
            // wanted_ keeps counting.
            stop_ = false;
            stopping_.store(false);
            requested_ = running_ = deferred_ = false;
            deferral_ = 0;
            check_ = deferred_check_ = ReplugCheck::None;
            finished_.reset();
            dropped = std::move(settled_);
            settled_.clear();
        }
        // Whatever waited is destroyed here, outside the lock.
    }

private:
    // Idle means no pass is waiting to run, running, or waiting to be applied.
    bool IdleLocked() const { return !requested_ && !running_ && !finished_; }

    void WantPassLocked()
    {
        // Every request raises the count, so any pass that started with a smaller count is
        // discarded when it ends.
        ++wanted_;
        requested_ = true;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&Refresher::Run, this);
            } catch (const std::system_error &) {
                spdlog::error("refresh thread could not start");
                // Without a thread the request is withdrawn, so the state can return to idle;
                // wanted_ stays raised.
                requested_ = false;
                return;
            }
        }
        changed_.notify_all();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The predicate covers spurious wakeups and also catches requests made before the wait
            // began.
            changed_.wait(lock, [this] { return stop_ || requested_; });
            if (stop_)
                return;
            // requested_ is cleared before the read, so a request that arrives during the read
            // schedules one more pass.
            requested_ = false;
            running_ = true;
            // Example: wanted_ is 1 and this pass starts with 1. A request during the read raises
            // wanted_ to 2. At the end 1 differs from 2, so the result is dropped and the loop
            // runs the pass for 2.
            const uint64_t generation = wanted_;
            lock.unlock();
            std::optional<DeviceListSnapshot> snapshot =
                ReadDeviceList([this] { return stopping_.load(); });
            lock.lock();
            running_ = false;
            if (stop_)
                return;
            // A null snapshot from a cancelled or failed read is also dropped, with no message.
            if (!snapshot || generation != wanted_)
                continue;   // overtaken: another pass is already wanted
            finished_ = std::move(snapshot);
            finished_generation_ = generation;
            // Posted rather than sent, so the worker never waits on the window's thread while it
            // holds the lock.
            PostMessageW(window_, kMsgRefreshDone, 0, 0);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool stop_ = false;
    bool requested_ = false;
    bool running_ = false;
    uint64_t wanted_ = 0;   // counts requests; a pass serves the count it started with
    std::optional<DeviceListSnapshot> finished_;
    uint64_t finished_generation_ = 0;
    int deferral_ = 0;
    bool deferred_ = false;
    ReplugCheck check_ = ReplugCheck::None;
    ReplugCheck deferred_check_ = ReplugCheck::None;
    HWND window_ = nullptr;
    std::vector<std::function<void()>> settled_;
};

Refresher &TheRefresher()
{
    // A function-local static, made on first use; its destructor calls Stop at exit.
    static Refresher refresher;
    return refresher;
}

}  // namespace

void RequestDeviceRefresh(HWND window, ReplugCheck check)
{
    TheRefresher().Request(window, check);
}

void ApplyFinishedRefresh()
{
    TheRefresher().Apply();
}

bool DeviceRefreshIdle()
{
    return TheRefresher().Idle();
}

void WhenDeviceListSettled(std::function<void()> action)
{
    TheRefresher().WhenSettled(std::move(action));
}

void BeginRefreshDeferral()
{
    TheRefresher().BeginDeferral();
}

void EndRefreshDeferral()
{
    TheRefresher().EndDeferral();
}

void StopDeviceRefresh()
{
    // After this returns, a new request starts the worker again.
    TheRefresher().Stop();
}
