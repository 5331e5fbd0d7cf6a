/*
 * Builds the texts a user sees during an update run from plain values, so no window is needed to
 * check them. ProgressText joins the drive name, its place in the run and a phase text.
 * ChunkPercent computes the writing percentage without overflow, and PercentThrottle drops repeats
 * of it, so the status bar changes only when the whole percent does. Bytes of a model or serial
 * above ASCII are shown as '?'.
 */
#include "update/progress_texts.h"

#include "update/update_texts.h"

namespace {

std::wstring Widen(const std::string &ascii)
{
    // Models and serial numbers are plain ASCII descriptor strings; anything
    // else is shown as '?'.
    std::wstring out;
    for (unsigned char c : ascii)
        out += c < 0x80 ? wchar_t(c) : L'?';
    return out;
}

std::wstring PhaseText(const FlashProgress &p, bool chinese)
{
    switch (p.phase) {
    case FlashPhase::Authorizing:
        return chinese ? L"正在授权" : L"authorizing";
    case FlashPhase::Writing:
        return (chinese ? L"正在写入固件 " : L"writing firmware ") + std::to_wstring(p.percent) +
               L"%";
    case FlashPhase::Verifying:
        return chinese ? L"正在校验" : L"verifying";
    }
    return {};
}

}  // namespace

unsigned ChunkPercent(uint64_t sent, uint64_t total)
{
    // Nothing to send, or more sent than the total, counts as finished.
    if (total == 0 || sent >= total)
        return 100;
    // Below this bound sent * 100 cannot overflow. For example, 37 of 200 gives 3700 / 200 = 18.
    if (sent <= UINT64_MAX / 100)
        return unsigned(sent * 100 / total);
    // The largest p with p * total <= 100 * sent, without forming either
    // product: with total = 100q + r, that is p*q + ceil(p*r / 100) <= sent.
    const uint64_t q = total / 100, r = total % 100;
    // Since sent < total here, the answer is at most 99, and the loop counts down to the first p
    // that fits.
    unsigned p = 99;
    // For total 250 (q 2, r 50) and sent 100, p 41 gives 82 + 21 = 103 > 100, while p 40 gives 80
    // + 20 = 100, so the result is 40, the same as 100 * 100 / 250.
    while (p > 0 && p * q + (p * r + 99) / 100 > sent)
        --p;
    return p;
}

std::optional<unsigned> PercentThrottle::Next(uint64_t sent, uint64_t total)
{
    const unsigned percent = ChunkPercent(sent, total);
    // last_ starts at -1 and Reset returns it there, so the first percent after either is always
    // let through, even 0.
    if (int(percent) == last_)
        return std::nullopt;
    last_ = int(percent);
    return percent;
}

std::wstring ProgressText(const FlashProgress &p, uint16_t language)
{
    const std::wstring drive = L"PhysicalDrive" + std::to_wstring(p.drive);
    const std::wstring position = std::to_wstring(p.position);
    const std::wstring count = std::to_wstring(p.count);
    if (language == kChineseLanguage)
        return L"正在升级 " + drive + L"（第" + position + L"个，共" + count + L"个）：" +
               PhaseText(p, true) + L"。请勿拔出设备或关闭本窗口！";
    return L"Updating " + drive + L" (" + position + L" of " + count + L"): " +
           PhaseText(p, false) + L". Do not unplug the drive or close this window!";
}

std::wstring InterruptRefusedText(uint16_t language)
{
    return language == kChineseLanguage
               ? L"固件升级正在进行中，现在关闭程序可能损坏设备。请等待升级完成。"
               : L"A firmware update is in progress. Closing the program now could damage the "
                 L"drive. Please wait until the update has finished.";
}

std::wstring ShutdownBlockText(uint16_t language)
{
    return language == kChineseLanguage
               ? L"固件升级正在进行中，升级完成前请勿关机。"
               : L"A firmware update is in progress. Do not shut down until it has finished.";
}

std::wstring DriveBackText(uint32_t drive, const std::string &model, const std::string &serial,
                           const std::wstring &revision, uint16_t language)
{
    const std::wstring name = L"PhysicalDrive" + std::to_wstring(drive);
    if (language == kChineseLanguage) {
        std::wstring who = model.empty() ? L"" : Widen(model) + L"，";
        return name + L"（" + who + L"序列号 " + Widen(serial) + L"）已重新连接，当前固件版本：" +
               revision + L"。";
    }
    std::wstring who = model.empty() ? L"" : Widen(model) + L", ";
    return name + L" (" + who + L"serial " + Widen(serial) +
           L") is connected again and reports firmware " + revision + L".";
}
