// The firmware selection rules and the update texts over arbitrary facts.
//
// Input: capacity (u64), language (u16), outcome, drive number (u32), error
// code (u32), row count (u32), then newline-separated model, revision,
// member name, capacity text and physical-drive path (revision and path are
// widened byte by byte; missing fields are empty).
//
// Properties: the capacity token follows the 2^39 threshold; a match names a
// supported model whose name and capacity the member carries (for VD410 also
// the family the revision names); the already-latest rule holds only for a
// supported model with a newest version in its revision; a drive number comes
// only from digits ending the text after "PhysicalDrive"; every outcome that
// reports gives a non-empty text, the others none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "updater/update/firmware_rules.h"
#include "updater/update/update_texts.h"

namespace {

struct Reader {
    const uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    template <typename T>
    T Number()
    {
        T value{};
        const std::size_t n = size - at < sizeof value ? size - at : sizeof value;
        std::memcpy(&value, data + at, n);
        at += n;
        return value;
    }
    std::string Line()
    {
        std::string out;
        while (at < size && data[at] != '\n')
            out.push_back(char(data[at++]));
        if (at < size)
            ++at;
        return out;
    }
};

std::wstring Widen(const std::string &s)
{
    std::wstring w;
    for (char c : s)
        w.push_back(wchar_t(static_cast<unsigned char>(c)));
    return w;
}

bool Has(const std::string &text, const std::string &token)
{
    return text.find(token) != std::string::npos;
}

bool Has(const std::wstring &text, const wchar_t *token)
{
    return text.find(token) != std::wstring::npos;
}

// The number the path's tail spells, by a second route.
std::optional<uint32_t> ExpectedDrive(const std::wstring &path)
{
    const std::wstring word = L"PhysicalDrive";
    const std::size_t at = path.rfind(word);
    if (at == std::wstring::npos || at + word.size() == path.size())
        return std::nullopt;
    std::wstring digits = path.substr(at + word.size());
    for (wchar_t c : digits)
        if (c < L'0' || c > L'9')
            return std::nullopt;
    const std::size_t first = digits.find_first_not_of(L'0');
    digits = first == std::wstring::npos ? L"0" : digits.substr(first);
    if (digits.size() > 10 || (digits.size() == 10 && digits > L"4294967295"))
        return std::nullopt;
    return uint32_t(std::stoull(digits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Reader in{data, size};
    const uint64_t capacity = in.Number<uint64_t>();
    const uint16_t language = in.Number<uint16_t>();
    const auto outcome = UpdateOutcome(in.Number<uint8_t>() % 10);
    const uint32_t drive = in.Number<uint32_t>();
    const uint32_t error_code = in.Number<uint32_t>();
    const uint32_t rows = in.Number<uint32_t>();
    const std::string model = in.Line();
    const std::wstring revision = Widen(in.Line());
    const std::string member = in.Line();
    const std::string capacity_text = in.Line();
    const std::wstring path = Widen(in.Line());

    const std::string token = CapacityToken(capacity);
    FUZZ_CHECK(token == (capacity > kOneTerabyteThreshold ? "1TB" : "512GB"));

    for (const std::string &cap : {token, capacity_text}) {
        if (!MatchFirmwareImage(model, cap, revision, member))
            continue;
        FUZZ_CHECK(model == "VD410" || model == "VD430");
        FUZZ_CHECK(Has(member, model) && Has(member, cap.c_str()));
        if (model == "VD410") {
            const bool v14 = Has(revision, L"V1.4.");
            FUZZ_CHECK(v14 || Has(revision, L"V1.5."));
            FUZZ_CHECK(Has(member, v14 ? "V1.4." : "V1.5."));
        }
    }
    if (IsLatestFirmware(model, revision)) {
        FUZZ_CHECK(model == "VD410" || model == "VD430");
        FUZZ_CHECK(model == "VD410" ? Has(revision, L"V1.4.2") || Has(revision, L"V1.5.3")
                                    : Has(revision, L"V1.0.7"));
    }

    FUZZ_CHECK(DriveNumberFromPath(path) == ExpectedDrive(path));

    const std::wstring message =
        AutoUpdateMessage(outcome, drive, error_code, Widen(model), language, rows);
    const bool silent =
        outcome == UpdateOutcome::ImageNotLoadable || outcome == UpdateOutcome::NoResult;
    FUZZ_CHECK(message.empty() == silent);
    FUZZ_CHECK(!ManualConfirmText(language).empty() && !ManualConfirmCaption(language).empty());
    if (const auto box = ManualUpdateResultBox(outcome, error_code, language))
        FUZZ_CHECK(!box->text.empty());
    return 0;
}
