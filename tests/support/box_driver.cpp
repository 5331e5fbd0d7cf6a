/*
 * Answers dialogs from a background thread that polls every 5 ms for visible "#32770" windows
 * owned by owner_, or any of this process when owner_ is null. Each new dialog is recorded in
 * seen_ under the mutex, with on_seen_ run once before it is stored. decide_ then picks a button,
 * or IDOK when there is no decider, and a posted WM_COMMAND clicks it. boxes() copies seen_ for
 * the test, and the destructor stops and joins the thread.
 */
#include "support/box_driver.h"

#include <algorithm>

namespace kt {

BoxDriver::BoxDriver(HWND owner, Decide decide, OnSeen on_seen)
    : owner_(owner), decide_(std::move(decide)), on_seen_(std::move(on_seen))
{
    thread_ = std::thread([this] { run(); });
}

BoxDriver::~BoxDriver()
{
    // The loop checks stop_ once per pass, so join returns only after the current pass finishes.
    stop_ = true;
    thread_.join();
}

std::vector<SeenBox> BoxDriver::boxes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

namespace {

struct Found {
    HWND owner;
    std::vector<HWND> dialogs;
};

BOOL CALLBACK CollectDialogs(HWND h, LPARAM param)
{
    auto *found = reinterpret_cast<Found *>(param);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    DWORD process = 0;
    GetWindowThreadProcessId(h, &process);
    // With an owner, only dialogs that window owns count; without one, any dialog whose process id
    // matches this process counts.
    const bool owned = found->owner ? GetWindow(h, GW_OWNER) == found->owner
                                    : process == GetCurrentProcessId();
    if (std::wstring(cls) == L"#32770" && owned && IsWindowVisible(h))
        found->dialogs.push_back(h);
    return TRUE;
}

std::wstring WindowText(HWND h)
{
    wchar_t text[1024] = {};
    GetWindowTextW(h, text, 1024);
    return text;
}

}  // namespace

void BoxDriver::run()
{
    std::vector<HWND> answered;
    while (!stop_) {
        Found found{owner_, {}};
        EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&found));
        for (HWND dialog : found.dialogs) {
            if (std::find(answered.begin(), answered.end(), dialog) != answered.end())
                continue;
            size_t order = 0;
            SeenBox box;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = std::find_if(seen_.begin(), seen_.end(), [&](const SeenBox &b) {
                    // An entry whose answer is still 0 is one that decide_ left open; reusing it
                    // keeps its order and note, so decide_ is asked again about the same box.
                    return b.dialog == dialog && b.answer == 0;
                });
                if (it == seen_.end()) {
                    SeenBox fresh;
                    fresh.dialog = dialog;
                    fresh.owner = GetWindow(dialog, GW_OWNER);
                    fresh.caption = WindowText(dialog);
                    fresh.text = WindowText(GetDlgItem(dialog, 0xFFFF));
                    if (on_seen_)
                        on_seen_(fresh);
                    seen_.push_back(fresh);
                    it = seen_.end() - 1;
                }
                // order is the entry's index in seen_ and is used later to store the answer; the
                // lock is released before decide_ runs, so boxes() does not wait on it.
                order = size_t(it - seen_.begin());
                box = *it;
            }
            std::optional<int> answer = decide_ ? decide_(box, order) : std::optional<int>(IDOK);
            if (!answer)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_[order].answer = *answer;
            }
            answered.push_back(dialog);
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(*answer, BN_CLICKED), 0);
        }
        // Forget dialogs that are gone, so a reused handle counts as new.
        answered.erase(std::remove_if(answered.begin(), answered.end(),
                                      [](HWND h) { return !IsWindow(h); }),
                       answered.end());
        Sleep(5);
    }
}

}  // namespace kt
