/*
 * Builds the wide-string texts of the firmware update from an outcome, a drive number, an error
 * code and a language code. AutoUpdateMessage yields one result line per drive for the automatic
 * run. ManualUpdateResultBox yields the text and icon choice of one message box for the manual
 * run. The remaining functions return fixed confirmation, caption and refusal texts. Each function
 * picks a Chinese or an English wording by comparing the language code with kChineseLanguage, and
 * no state is shared between calls.
 */
#include "updater/update/update_texts.h"

namespace {

// Only the exact code kChineseLanguage selects Chinese; every other value, including zero, falls
// through to English.
bool Chinese(uint16_t language) { return language == kChineseLanguage; }

// Plain decimal without padding or sign, so drive 3 becomes "3" and appears as "PhysicalDrive3" in
// the texts.
std::wstring Num(unsigned value) { return std::to_wstring(value); }

}  // namespace

// Every non-empty result ends in a newline except the single-row AlreadyLatest text, so lines for
// several drives can be joined one after another. `n` is computed once and reused by every case.
std::wstring AutoUpdateMessage(UpdateOutcome outcome, uint32_t drive, unsigned error_code,
                               const std::wstring &model, uint16_t language, std::size_t rows)
{
    const bool zh = Chinese(language);
    const std::wstring n = Num(drive);
    switch (outcome) {
    // This wording is returned under every language, since `zh` is not consulted here. The model
    // is placed directly before " PhysicalDrive", so an empty model leaves just that space after
    // the leading text.
    case UpdateOutcome::NoFirmware:
        return L"没有针对" + model + L" PhysicalDrive" + n + L"的固件\n";
    case UpdateOutcome::AlreadyLatest:
        // With exactly one row listed when the run began, the text omits the drive number and the
        // newline. Any other count, including zero, names the drive.
        if (rows == 1)
            return zh ? L"目前设备已经是最新固件，无需升级。"
                      : L"The device is currently running the latest firmware and does not "
                        L"require an upgrade.";
        return zh ? L"PhysicalDrive" + n + L" 已经是最新固件，无需升级。\n"
                  : L"PhysicalDrive" + n +
                        L" The firmware is already up to date; no upgrade is required.\n";
    case UpdateOutcome::OpenFailed:
        return zh ? L"升级失败 PhysicalDrive" + n + L" 打开设备失败，请重新升级\n"
                  : L"FW Failed PhysicalDrive" + n + L" Open Device Failed，Retry FWUpdate\n";
    case UpdateOutcome::AuthorizeFailed:
        return zh ? L"升级失败 PhysicalDrive" + n + L" 授权失败，请重新升级\n"
                  : L"FW Failed PhysicalDrive" + n + L" Authorize Failed，Retry FWUpdate\n";
    case UpdateOutcome::Failed:
        // Error code 2 gets its own wording about the bin file's check. Any other code is printed
        // in decimal, e.g. error_code 5 gives "errorcode=5" directly followed by the retry
        // sentence with no space between.
        if (error_code == 2)
            return zh ? L"升级失败 PhysicalDrive" + n + L" bin文件校验失败，请重新升级\n"
                      : L"FW Failed PhysicalDrive" + n +
                            L" bin file verification failed，Please upgrade again.\n";
        return zh ? L"升级失败 PhysicalDrive" + n + L" errorcode=" + Num(error_code) +
                        L"请重新升级\n"
                  : L"FW Failed PhysicalDrive" + n + L" errorcode=" + Num(error_code) +
                        L"Please upgrade again.\n";
    case UpdateOutcome::Success:
        return zh ? L"PhysicalDrive" + n + L" 升级成功，请断开并重新连接设备使其生效。\n"
                  : L"PhysicalDrive" + n + L" FW Update Success, Please Replug the Device\n";
    case UpdateOutcome::SystemDiskRefused:
        return zh ? L"升级失败 PhysicalDrive" + n + L" 该设备含有Windows系统卷，不能升级\n"
                  : L"FW Failed PhysicalDrive" + n +
                        L" Holds the Windows System Volume，Not Updated\n";
    case UpdateOutcome::PageFileRefused:
        return zh ? L"升级失败 PhysicalDrive" + n + L" 该设备含有系统页面文件，不能升级\n"
                  : L"FW Failed PhysicalDrive" + n +
                        L" Holds the System Page File，Not Updated\n";
    case UpdateOutcome::DamagedImage:
        return zh ? L"升级失败 PhysicalDrive" + n + L" 固件文件已损坏，请重新升级\n"
                  : L"FW Failed PhysicalDrive" + n + L" Firmware file is damaged，Retry FWUpdate\n";
    // These two outcomes, and any value outside the listed enumerators, reach the empty string
    // below, which adds nothing to the result text.
    case UpdateOutcome::ImageNotLoadable:
    case UpdateOutcome::NoResult:
        break;
    }
    return std::wstring();
}

// Confirmation shown before a manual update; ManualConfirmCaption supplies the matching box title.
std::wstring ManualConfirmText(uint16_t language)
{
    return Chinese(language) ? L"升级前请备份您的数据，您确定要升级吗？"
                             : L"Please back up your data before upgrading. Are you sure?";
}

// Names the drive chosen before the file dialog, e.g. drive 2 gives a text that starts with
// "PhysicalDrive2" in both languages.
std::wstring DriveChangedText(uint32_t drive, uint16_t language)
{
    const std::wstring n = Num(drive);
    return Chinese(language)
               ? L"PhysicalDrive" + n + L" 已不是所选设备，未进行升级，请重新选择设备"
               : L"PhysicalDrive" + n +
                     L" is no longer the selected device，nothing was updated. Please select "
                     L"the device again.";
}

std::wstring ManualConfirmCaption(uint16_t language)
{
    return Chinese(language) ? L"提示" : L"Tip";
}

// Returns nullopt for outcomes that get no box in the manual update. The icon flag is true for
// OpenFailed, Failed, both refusals and DamagedImage, and false for AuthorizeFailed and Success.
std::optional<ManualResultBox> ManualUpdateResultBox(UpdateOutcome outcome, unsigned error_code,
                                                     uint16_t language)
{
    const bool zh = Chinese(language);
    switch (outcome) {
    case UpdateOutcome::OpenFailed:
        return ManualResultBox{zh ? L"打开设备失败" : L"Open Device Failed", true};
    case UpdateOutcome::AuthorizeFailed:
        return ManualResultBox{zh ? L"授权失败" : L"Authorize Failed", false};
    case UpdateOutcome::Failed:
        // The error texts are Chinese under every language.
        if (error_code == 2)
            return ManualResultBox{L"升级失败, errorcode=2(bin文件校验失败)", true};
        // Any code other than 2 is appended in decimal with no text after it, e.g. 7 yields a text
        // ending in "errorcode=7".
        return ManualResultBox{L"升级失败, errorcode=" + Num(error_code), true};
    case UpdateOutcome::Success:
        return ManualResultBox{zh ? L"升级成功，请重新插拔设备生效"
                                  : L"FW Update Success, Please Replug the Device",
                               false};
    case UpdateOutcome::SystemDiskRefused:
        return ManualResultBox{zh ? L"该设备含有Windows系统卷，不能升级"
                                  : L"The device holds the Windows system volume. It is not updated.",
                               true};
    case UpdateOutcome::PageFileRefused:
        return ManualResultBox{zh ? L"该设备含有系统页面文件，不能升级"
                                  : L"The device holds the system page file. It is not updated.",
                               true};
    case UpdateOutcome::DamagedImage:
        // As a package whose member cannot be extracted.
        return ManualResultBox{kInvalidPackageText, true};
    case UpdateOutcome::NoFirmware:
    case UpdateOutcome::AlreadyLatest:
    case UpdateOutcome::ImageNotLoadable:
    case UpdateOutcome::NoResult:
        break;
    }
    return std::nullopt;
}

// These functions compare against kChineseLanguage directly instead of calling Chinese, but the
// selection rule is the same.
std::wstring UpdateBusyText(uint16_t language)
{
    return language == kChineseLanguage
               ? L"固件升级正在进行中，请等待当前升级完成后再试。"
               : L"A firmware update is already running. Please wait until it has finished.";
}

std::wstring WorkerStartFailedText(uint16_t language)
{
    return language == kChineseLanguage ? L"无法启动固件升级，请重试。"
                                        : L"The firmware update could not be started. Please try again.";
}

std::wstring AutoConfirmText(uint16_t language)
{
    return language == kChineseLanguage
               ? L"升级前请先备份好您的数据，确认是否继续升级？"
               : L"Please back up your data before upgrading. Are you sure to update firmware?";
}

std::wstring AutoConfirmCaption(uint16_t language)
{
    return language == kChineseLanguage ? L"提示" : L"Tip";
}
