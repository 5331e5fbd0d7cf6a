#include "e2e/sim_run.h"

#include <gtest/gtest.h>

#include "window/ui_texts.h"
#include "update/update_texts.h"

namespace e2e {

namespace {
constexpr kd::Ms kUpdateWait{60000};   // a whole run over every listed drive
}

kd::MessageBoxView RunAutoUpdate(kd::UpdaterApp &app, LANGID language)
{
    // What the button sends its parent when clicked.
    PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED), LPARAM(app.button()));
    const kd::MessageBoxView confirm = app.WaitBox("the update's confirmation box");
    // Both updates ask under the same caption, with OK and Cancel.
    EXPECT_EQ(ManualConfirmCaption(language), confirm.title);
    std::vector<int> ids;
    for (const kd::DialogButton &b : confirm.buttons)
        ids.push_back(b.id);
    EXPECT_EQ((std::vector<int>{IDOK, IDCANCEL}), ids);
    kd::PressButton(confirm.window, IDOK);
    const kd::MessageBoxView result = app.WaitBox("the update's result box", kUpdateWait);
    EXPECT_EQ(std::wstring(kUpdateResultTitle), result.title);
    return result;
}

void CloseBox(const kd::MessageBoxView &box)
{
    kd::PressButton(box.window, IDOK);
}

bool EnabledAfterTheRun(kd::UpdaterApp &app)
{
    try {
        kd::WaitUntil("the main window enabled after the run", [&] { return app.MainEnabled(); });
    } catch (const kd::Error &e) {
        ADD_FAILURE() << e.what();
    }
    return app.MainEnabled();
}

LANGID RunLanguage(const kd::Machine &machine)
{
    return machine.language.value_or(GetUserDefaultUILanguage());
}

}  // namespace e2e
