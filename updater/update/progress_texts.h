// Texts shown while a firmware update protects the drives it writes: the
// status-bar progress of each drive, the refusal to close the program, the
// shutdown-block reason, and the note that an updated drive is back. Pure
// functions, so every wording can be checked without a window. Language code
// 2052 selects Chinese, any other code English.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The steps of one drive's download that the user sees.
enum class FlashPhase {
    Authorizing,   // the drive is open; the host is being authorized
    Writing,       // chunks are being sent
    Verifying,     // the drive's verdict is being read
};

// Where one drive's download stands.
struct FlashProgress {
    uint32_t drive = 0;         // PhysicalDrive number
    std::size_t position = 1;   // the drive's place in the run, from 1
    std::size_t count = 1;      // drives in the run
    FlashPhase phase = FlashPhase::Authorizing;
    unsigned percent = 0;       // of chunks written (Writing only)
};

// Whole percent of `sent` out of `total` chunks, rounded down; 100 when there
// is nothing to send.
unsigned ChunkPercent(uint64_t sent, uint64_t total);

// Lets a percentage through only when it differs from the last one let
// through, so a drive's writing phase yields at most 101 texts.
class PercentThrottle {
public:
    std::optional<unsigned> Next(uint64_t sent, uint64_t total);
    void Reset() { last_ = -1; }

private:
    int last_ = -1;
};

// The status-bar text for one drive: drive, place in the run, phase (with
// the percentage while writing) and the warning not to unplug or close.
std::wstring ProgressText(const FlashProgress &progress, uint16_t language);

// The box that refuses Exit and closing the window while a download runs.
std::wstring InterruptRefusedText(uint16_t language);

// The reason the system shows for the program blocking a shutdown.
std::wstring ShutdownBlockText(uint16_t language);

// The status-bar note that an updated drive is connected again, with the
// firmware revision it now reports. `model` may be empty.
std::wstring DriveBackText(uint32_t drive, const std::string &model, const std::string &serial,
                           const std::wstring &revision, uint16_t language);
