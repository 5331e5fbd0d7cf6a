// Records what goes to spdlog's default logger for a scope, from any thread:
// each record's level, its message as passed, and the line as formatted.
// Header-only: each test program brings its own spdlog.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kt {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const LogLine &) const = default;
};
inline void PrintTo(const LogLine &l, std::ostream *os)
{
    *os << spdlog::level::to_string_view(l.level).data() << " \"" << l.text << "\"";
}

struct LogRecord {
    spdlog::level::level_enum level;
    std::string text;        // the message as passed
    std::string formatted;   // with the logger's pattern and end of line
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>())
    {
        auto &sinks = spdlog::default_logger()->sinks();
        saved_ = sinks;
        sinks.assign(1, sink_);
    }
    ~LogCapture() { spdlog::default_logger()->sinks() = saved_; }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Copies: records keep arriving from other threads meanwhile.
    std::vector<LogRecord> records() const { return sink_->copy(); }
    std::vector<LogLine> lines() const
    {
        std::vector<LogLine> out;
        for (const LogRecord &r : records())
            out.push_back({r.level, r.text});
        return out;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const LogRecord &r : records())
            out.push_back(r.text);
        return out;
    }
    bool has(spdlog::level::level_enum level, const std::string &text) const
    {
        const std::vector<LogLine> all = lines();
        return std::find(all.begin(), all.end(), LogLine{level, text}) != all.end();
    }
    size_t count_prefix(const std::string &prefix) const
    {
        size_t n = 0;
        for (const LogRecord &r : records())
            n += r.text.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<LogRecord> copy()
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return records_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg &msg) override
        {
            spdlog::memory_buf_t buf;
            formatter_->format(msg, buf);
            records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                                std::string(buf.data(), buf.size())});
        }
        void flush_() override {}

    private:
        std::vector<LogRecord> records_;
    };

    std::shared_ptr<Sink> sink_;
    std::vector<spdlog::sink_ptr> saved_;
};

}  // namespace kt
