/*
 * Decides whether the user's default interface language is the Chinese one.
 */
#include "shell/ui_texts.h"

#include "shell/app_sys.h"

bool IsChineseUi()
{
    return app_sys->GetUserDefaultUILanguage() == kChineseUiLanguage;
}
