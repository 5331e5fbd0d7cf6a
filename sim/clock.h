// Virtual time shared by everything simulated: sleeps advance it, commands
// may take time on it, and the C clocks read it. Nothing waits for real.
#pragma once

#include <cstdint>
#include <ctime>

namespace sim {

class Clock {
public:
    uint64_t now_ms() const { return ms_; }
    void advance(uint64_t ms) { ms_ += ms; }
    // Wall clock in whole seconds, from a fixed epoch.
    time_t wall() const { return static_cast<time_t>(epoch_ + ms_ / 1000); }
    // Process clock in milliseconds (CLOCKS_PER_SEC is 1000 on Windows).
    long process_ms() const { return static_cast<long>(ms_); }

private:
    uint64_t ms_ = 0;
    uint64_t epoch_ = 1765000000;  // a December 2025 instant
};

}  // namespace sim
