/*
 * Turns a drive's facts into decisions by plain substring tests: the capacity token, the drive
 * number at the end of a physical-drive path, which package member fits a drive, and whether the
 * drive's revision is already the newest. Only the models VD410 and VD430 have rules; any other
 * model matches no member and is never latest.
 */
#include "updater/update/firmware_rules.h"

namespace {

bool Contains(const std::string &text, const char *token)
{
    return text.find(token) != std::string::npos;
}

bool Contains(const std::wstring &text, const wchar_t *token)
{
    return text.find(token) != std::wstring::npos;
}

}  // namespace

std::string CapacityToken(uint64_t capacity_bytes)
{
    // Example: exactly 2^39 bytes gives "512GB", one byte more gives "1TB".
    return capacity_bytes > kOneTerabyteThreshold ? "1TB" : "512GB";
}

std::optional<uint32_t> DriveNumberFromPath(const std::wstring &path)
{
    static const std::wstring kWord = L"PhysicalDrive";
    // rfind takes the last occurrence, and everything after it must be digits: "PhysicalDrive3x"
    // yields nothing.
    const std::size_t at = path.rfind(kWord);
    if (at == std::wstring::npos)
        return std::nullopt;
    const std::size_t first = at + kWord.size();
    if (first == path.size())
        return std::nullopt;
    uint64_t value = 0;
    for (std::size_t i = first; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + (uint64_t)(c - L'0');
        // Checked after each digit, so the 64-bit sum cannot wrap: "PhysicalDrive4294967296"
        // (2^32) yields nothing.
        if (value > 0xffffffffull)
            return std::nullopt;
    }
    return (uint32_t)value;
}

bool MatchFirmwareImage(const std::string &model, const std::string &capacity,
                        const std::wstring &revision, const std::string &member)
{
    if (model == "VD410") {
        // The V1.4 family wins when a text names both families.
        const char *family = nullptr;
        // Example: revision "V1.4.1" with token "1TB" needs a member containing "VD410", "1TB" and
        // "V1.4."; a revision naming neither family fits no member.
        if (Contains(revision, L"V1.4."))
            family = "V1.4.";
        else if (Contains(revision, L"V1.5."))
            family = "V1.5.";
        else
            return false;
        return Contains(member, "VD410") && Contains(member, capacity.c_str()) &&
               Contains(member, family);
    }
    if (model == "VD430")
        return Contains(member, "VD430") && Contains(member, capacity.c_str());
    return false;
}

bool IsLatestFirmware(const std::string &model, const std::wstring &revision)
{
    if (model == "VD410")
        return Contains(revision, L"V1.4.2") || Contains(revision, L"V1.5.3");
    if (model == "VD430")
        return Contains(revision, L"V1.0.7");
    return false;
}
