#include "shell/update_commands.h"

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "shell/app_sys.h"
#include "update/manual_update.h"
#include "update/power_check.h"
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
    if (RefuseOnLowBattery(hMainWnd, language))
        return;
    if (MessageBoxW(hMainWnd, ConfirmText(language).c_str(), ConfirmCaption(language).c_str(),
                    MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;

    auto start = std::make_unique<AutoUpdateStart>();
    start->main_window = hMainWnd;
    start->language = language;
    start->slot = std::move(slot);
    if (StartUpdateWorker(AutoWorker, start.get())) {
        start.release();   // the worker frees it
        return;
    }
    // The worker would have disabled the window itself; nothing to undo.
    start.reset();
    ShowWorkerStartFailed(hMainWnd, language);
}

void HandleManualUpdateCommand(HWND hMainWnd)
{
    FWDownload(hMainWnd);
}
