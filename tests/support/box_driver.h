// Answers the message boxes a test makes the program show, from a watching
// thread, whatever thread shows them and however deep in a modal loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kt {

struct SeenBox {
    HWND dialog = nullptr;
    HWND owner = nullptr;
    std::wstring caption;
    std::wstring text;
    int answer = 0;          // the button pressed
    std::string note;        // what the test noted when the box appeared
};

// Watches for dialogs owned by a window (any dialog of this process when the
// owner is null) and answers them: IDOK unless
// `decide` says otherwise. `decide` may return nothing to leave the box open
// for now; it is asked again shortly. `on_seen` runs once when a box first
// appears and may fill its note.
class BoxDriver {
public:
    using Decide = std::function<std::optional<int>(const SeenBox &, size_t order)>;
    using OnSeen = std::function<void(SeenBox &)>;
    explicit BoxDriver(HWND owner, Decide decide = nullptr, OnSeen on_seen = nullptr);
    ~BoxDriver();
    BoxDriver(const BoxDriver &) = delete;
    BoxDriver &operator=(const BoxDriver &) = delete;
    std::vector<SeenBox> boxes() const;

private:
    void run();
    HWND owner_;
    Decide decide_;
    OnSeen on_seen_;
    mutable std::mutex mutex_;
    std::vector<SeenBox> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kt
