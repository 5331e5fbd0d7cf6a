/*
 * Compares the user's UI language with 2052 through the OS-call table.
 */
#include "window/ui_texts.h"

#include "platform/app_sys.h"

bool IsChineseUi()
{
    return app_sys->GetUserDefaultUILanguage() == kChineseUiLanguage;
}
