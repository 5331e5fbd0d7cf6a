#include "platform/log_file.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace {

std::wstring Numbered(const std::wstring &folder, size_t index)
{
    return index == 0 ? LogFilePath(folder)
                      : folder + L"\\KelvoFWUpdate." + std::to_wstring(index) + L".log";
}

// A size-rotating file sink on wide paths (a user's folder may hold any
// character, which a narrow path in the ANSI code page cannot name).
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogFile(std::wstring folder, size_t max_bytes, size_t files)
        : folder_(std::move(folder)), max_bytes_(max_bytes), files_(files)
    {
    }
    ~RotatingLogFile() override
    {
        if (file_)
            std::fclose(file_);
    }

    bool Open()
    {
        size_ = 0;
        file_ = _wfopen(LogFilePath(folder_).c_str(), L"ab");
        if (!file_)
            return false;
        std::fseek(file_, 0, SEEK_END);
        size_ = size_t(std::ftell(file_));
        return true;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (size_ > 0 && size_ + line.size() > max_bytes_)
            Rotate();
        if (!file_)
            return;
        std::fwrite(line.data(), 1, line.size(), file_);
        size_ += line.size();
    }
    void flush_() override
    {
        if (file_)
            std::fflush(file_);
    }

private:
    // KelvoFWUpdate.log becomes .1.log, .1 becomes .2, and the oldest goes.
    // Another run of the program may hold the file open, so that it cannot
    // be renamed: the records are then appended to it (nothing is ever
    // truncated), and the rotation is tried again at the next record.
    void Rotate()
    {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        for (size_t i = files_ - 1; i > 0; --i) {
            _wremove(Numbered(folder_, i).c_str());
            _wrename(Numbered(folder_, i - 1).c_str(), Numbered(folder_, i).c_str());
        }
        Open();
    }

    std::wstring folder_;
    size_t max_bytes_;
    size_t files_;
    FILE *file_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

std::wstring LogFilePath(const std::wstring &folder)
{
    return folder + L"\\KelvoFWUpdate.log";
}

bool AttachLogFile(const std::wstring &folder, size_t max_bytes, size_t files)
{
    if (folder.empty() || files == 0)
        return false;
    auto sink = std::make_shared<RotatingLogFile>(folder, max_bytes, files);
    if (!sink->Open())
        return false;
    auto logger = spdlog::default_logger();
    logger->sinks().push_back(sink);
    // Support reads the file after a failure or a crash: every record reaches it.
    logger->flush_on(spdlog::level::trace);
    return true;
}
