// Captures what the process writes to its standard output (or error) stream
// at the C runtime's file-descriptor level, so printf from any module counts.
#pragma once

#include <string>

namespace kt {

class CaptureStream {
public:
    explicit CaptureStream(int fd = 1);
    ~CaptureStream();
    CaptureStream(const CaptureStream &) = delete;
    CaptureStream &operator=(const CaptureStream &) = delete;
    // Stops capturing (once) and returns everything written meanwhile.
    std::string finish();

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
    std::string text_;
};

}  // namespace kt
