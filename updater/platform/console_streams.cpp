#include "platform/console_streams.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace {

bool Redirected(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

FILE *BindCommandLineStreams()
{
    const bool out = Redirected(STD_OUTPUT_HANDLE);
    const bool err = Redirected(STD_ERROR_HANDLE);
    // A windowed program has no console of its own: borrow the parent's.
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        SetConsoleOutputCP(CP_UTF8);
        if (!out)
            std::freopen("CONOUT$", "w", stdout);
        if (!err)
            std::freopen("CONOUT$", "w", stderr);
    }
    std::fflush(stdout);
    const int command_fd = _dup(_fileno(stdout));
    FILE *command_out = command_fd >= 0 ? _fdopen(command_fd, "wb") : nullptr;
    // Diagnostics (the log's console lines and the program's own progress
    // lines) go to standard error from here on.
    if (_fileno(stderr) >= 0) {
        _dup2(_fileno(stderr), _fileno(stdout));
        SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    }
    return command_out;
}
