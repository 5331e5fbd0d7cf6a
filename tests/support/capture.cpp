/*
 * Redirects a C runtime descriptor (1 for stdout, anything else for stderr) into a fresh temporary
 * file until finish() runs. finish() restores the saved descriptor, reads the file back whole and
 * deletes it; later calls and the destructor return the same text.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kt {

CaptureStream::CaptureStream(int fd) : fd_(fd)
{
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cap", 0, name);
    char narrow[MAX_PATH * 3];
    WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
    path_ = narrow;
    // Flushing first keeps text buffered before capture out of the file.
    fflush(fd_ == 1 ? stdout : stderr);
    saved_ = _dup(fd_);
    int file = _open(path_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(file, fd_);
    _close(file);
}

CaptureStream::~CaptureStream()
{
    finish();
}

std::string CaptureStream::finish()
{
    if (done_)
        return text_;
    done_ = true;
    fflush(fd_ == 1 ? stdout : stderr);
    _dup2(saved_, fd_);
    _close(saved_);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    text_ = ss.str();
    DeleteFileA(path_.c_str());
    return text_;
}

}  // namespace kt
