// Exit codes of the command line; the README and --help list the same table.
#pragma once

enum class ExitCode : int {
    Success = 0,       // every drive updated or already current (or a listing printed)
    DriveFailed = 1,   // at least one drive was not updated
    Usage = 2,         // bad arguments, or the package cannot be read
    NoDrive = 3,       // no drive found, or none of the named ones
    Busy = 4,          // another update runs on this computer
    LowBattery = 5,    // on battery with too little charge left to flash safely
};

inline int ToInt(ExitCode code)
{
    return static_cast<int>(code);
}
