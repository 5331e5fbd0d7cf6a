#include "shell/update_commands.h"

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "shell/app_sys.h"
#include "shell/device_refresh.h"
#include "update/manual_update.h"
#include "update/update_guard.h"
#include "update/update_run.h"
#include "update/update_texts.h"

namespace {

std::wstring ConfirmText(LANGID language)
{
    return language == kChineseLanguage
               ? L"升级前请先备份好您的数据，确认是否继续升级？"
               : L"Please back up your data before upgrading. Are you sure to update firmware?";
}

std::wstring ConfirmCaption(LANGID language)
{
    return language == kChineseLanguage ? L"提示" : L"Tip";
}

void AutoWorker(void *arg)
{
    FWDownload_Auto(static_cast<AutoUpdateStart *>(arg));
}

// Starts the worker once the device list is settled; `waited` when the
// window was disabled meanwhile.
void LaunchAutoWorker(AutoUpdateStart &&ready, bool waited)
{
    const HWND main_window = ready.main_window;
    const LANGID language = ready.language;
    auto start = std::make_unique<AutoUpdateStart>(std::move(ready));
    if (StartUpdateWorker(AutoWorker, start.get())) {
        start.release();   // the worker frees it
        return;
    }
    // The worker would have disabled the window itself; only a wait did.
    start.reset();
    if (waited)
        EnableWindowAfterUpdate(main_window);
    ShowWorkerStartFailed(main_window, language);
}

}  // namespace

void HandleUpdateCommand(HWND hMainWnd)
{
    spdlog::info("FWDownload_Auto");
    const LANGID language = app_sys->GetUserDefaultUILanguage();

    // Held from here until the worker ends; Cancel gives it back.
    UpdateSlot slot = UpdateSlot::TryAcquire();
    if (!slot.Held()) {
        ShowUpdateBusy(hMainWnd, language);
        return;
    }
    if (MessageBoxW(hMainWnd, ConfirmText(language).c_str(), ConfirmCaption(language).c_str(),
                    MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;

    auto start = std::make_shared<AutoUpdateStart>();
    start->main_window = hMainWnd;
    start->language = language;
    start->slot = std::move(slot);
    start->run = std::make_unique<UpdateRunScope>();

    // A refresh under way is finished first, so the run reads the rows it
    // brings; meanwhile the window is disabled and shows the wait cursor.
    const bool waits = !DeviceRefreshIdle();
    if (waits) {
        DisableWindowForUpdate(hMainWnd);
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    }
    WhenDeviceListSettled(
        [start, waits] { LaunchAutoWorker(std::move(*start), waits); });
}

void HandleManualUpdateCommand(HWND hMainWnd)
{
    FWDownload(hMainWnd);
}
