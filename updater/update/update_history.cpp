/*
 * Turns a drive's run record into JSON, appends it as one line to history.jsonl, and reads the
 * file back. DriveRunJson and HistoryLine build objects from the same record: the history line
 * adds a time and leaves out the duration. Both go through Dump, which always yields a single
 * line. AppendUpdateHistory stamps the line with UtcNow. ReadUpdateHistory returns the raw bytes,
 * and HistoryText formats them, skipping lines it cannot use.
 */
#include "update/update_history.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/app_folders.h"

using nlohmann::json;

namespace {

// An absent optional becomes JSON null instead of being left out, so every line carries the same
// keys.
json Nullable(const std::optional<std::string> &value)
{
    return value ? json(*value) : json(nullptr);
}

std::string Dump(const json &value)
{
    // Indent -1 keeps the text on one line. error_handler_t::replace substitutes invalid UTF-8 in
    // device strings, where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string UtcNow()
{
    SYSTEMTIME t{};
    GetSystemTime(&t);
    char text[32];
    // The fixed-width fields give 20 characters plus the terminator, well within the 32-byte
    // buffer.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

}  // namespace

std::string OutcomeName(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::NoFirmware: return "no-image";
    case UpdateOutcome::AlreadyLatest: return "current";
    case UpdateOutcome::ImageNotLoadable: return "image-damaged";
    case UpdateOutcome::OpenFailed: return "open-failed";
    case UpdateOutcome::AuthorizeFailed: return "authorize-failed";
    case UpdateOutcome::NoResult: return "no-result";
    case UpdateOutcome::Failed: return "failed";
    case UpdateOutcome::Success: return "updated";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

bool DriveWasWritten(UpdateOutcome outcome)
{
    // OpenFailed and the outcomes decided before any download fall to false, because nothing
    // reached the drive.
    switch (outcome) {
    case UpdateOutcome::AuthorizeFailed:
    case UpdateOutcome::NoResult:
    case UpdateOutcome::Failed:
    case UpdateOutcome::Success:
        return true;
    default:
        return false;
    }
}

std::string DriveRunJson(const DriveRunRecord &r)
{
    return Dump(json{{"drive", r.drive},
                     {"serial", r.serial},
                     {"model", r.model},
                     {"capacity", r.capacity},
                     {"firmware_before", r.firmware_before},
                     {"image", Nullable(r.image)},
                     {"outcome", OutcomeName(r.outcome)},
                     {"error_code", r.error_code},
                     {"duration_ms", r.duration_ms},
                     {"firmware_after", Nullable(r.firmware_after)}});
}

std::string HistoryLine(const DriveRunRecord &r, const std::string &time)
{
    return Dump(json{{"time", time},
                     {"drive", r.drive},
                     {"serial", r.serial},
                     {"model", r.model},
                     {"capacity", r.capacity},
                     {"firmware_before", r.firmware_before},
                     {"image", Nullable(r.image)},
                     {"firmware_after", Nullable(r.firmware_after)},
                     {"outcome", OutcomeName(r.outcome)},
                     {"error_code", r.error_code}});
}

std::string HistoryText(const std::string &contents)
{
    std::istringstream in(contents);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        // Parsing without exceptions: a bad line yields a discarded value and is skipped instead
        // of ending the listing.
        const json entry = json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object() || !entry.contains("time"))
            continue;
        // A missing key or a non-string value prints as "-", so a null image shows as "-".
        auto text = [&](const char *key) {
            const auto at = entry.find(key);
            return at != entry.end() && at->is_string() ? at->get<std::string>()
                                                        : std::string("-");
        };
        out << text("time") << "  " << text("serial") << "  " << text("model") << " "
            << text("capacity") << "  " << text("firmware_before") << " -> " << text("image")
            << "  " << text("outcome") << "\n";
    }
    return out.str();
}

std::wstring HistoryFilePath()
{
    const std::wstring folder = ProgramDataFolder();
    // Without a data folder there is no path, and both the append and the read then give up at
    // once.
    return folder.empty() ? std::wstring() : folder + L"\\history.jsonl";
}

bool AppendUpdateHistory(const DriveRunRecord &record)
{
    const std::wstring path = HistoryFilePath();
    if (path.empty())
        return false;
    const std::string line = HistoryLine(record, UtcNow()) + "\n";
    // One write of the whole line to a file opened for appending: runs of
    // several processes never interleave within a line.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
    // A write that took fewer bytes than the whole line counts as a failure.
    return ok && written == line.size();
}

std::string ReadUpdateHistory()
{
    const std::wstring path = HistoryFilePath();
    if (path.empty())
        return {};
    // Binary mode keeps the bytes as written. A trailing CR that survives getline is whitespace to
    // the JSON parser.
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return {};
    std::string contents;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, n);
    std::fclose(file);
    return contents;
}
