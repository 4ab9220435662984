/*
 * Binds script names of foreign platform features to a few bodies that write a constant, a log
 * line or both. A table row pairs a name with one of those bodies and an argument count, and the
 * register functions at the end hand whole tables to the built-in registry. The two constant stubs
 * are shared: the large table in Xelo_Functions.cpp points at them too. No body keeps state, so
 * many names can share one, and a name is given real behaviour by pointing its row at another
 * function.
 */
#include "Files/Base/Common.h"
#include "Files/Function/Function_Stubs.h"
#include "Files/Function/Xelo_Functions.h"

// Built-ins of features this runner does not have (purchases, Windows 8 and UWP, push
// notifications, consoles' services): each name is registered with its argument count and answers
// a fixed value, so that a game written for several platforms keeps running. No stub reads its
// arguments, so any argument count is safe.

const char* g_IapHelpAddress = "https://help.loomcraft.invalid/iap";

// Shared by the push rows below and by many rows of g_XeloBuiltins, so another value here would
// change the answer of all those names at once.
XELO_BUILTIN(Stub_ReturnZero)
{
    SetRealValue(&result, 0.0);
}

// The tables of this file do not use it; the console names in g_XeloBuiltins do, and they read -1
// where the achievement_ names there read 0.
XELO_BUILTIN(Stub_ReturnMinusOne)
{
    SetRealValue(&result, -1.0);
}

// Writes the log line and nothing to result, so the value a script receives is the one the caller
// had prepared.
XELO_BUILTIN(Iap_Deprecated)
{
    ReleaseLog("IAP routine has been deprecated. Please see Helpdesk for more details. %s \n", g_IapHelpAddress);
}

// Logs on each call, not once per run: a game that updates a tile in every frame writes a line in
// every frame.
XELO_BUILTIN(Win8_NotSupported)
{
    ReleaseLog("Windows8 functionality not supported\n");
    SetRealValue(&result, 0.0);
}

// Differs from Win8_NotSupported in its message alone; the separate body lets the log tell which
// family of names a game called.
XELO_BUILTIN(Uwp_NotSupported)
{
    ReleaseLog("Windows UWP functionality not supported\n");
    SetRealValue(&result, 0.0);
}

// The bound is stated, not counted from the rows: one row too many does not compile, while one too
// few leaves a zeroed entry with a null name and function. Change kIapBuiltinCount together with
// the rows.
const BuiltinTableRow g_IapBuiltins[kIapBuiltinCount] = {
    {"iap_activate", Iap_Deprecated, 1},
    {"iap_status", Iap_Deprecated, 0},
    {"iap_acquire", Iap_Deprecated, 2},
    {"iap_consume", Iap_Deprecated, 1},
    {"iap_enumerate_products", Iap_Deprecated, 1},
    {"iap_restore_all", Iap_Deprecated, 0},
    {"iap_product_details", Iap_Deprecated, 2},
    {"iap_purchase_details", Iap_Deprecated, 2},
};

// Two name families share this table and its count, so a new row in either changes
// kWin8BuiltinCount. Other uwp_ names, such as uwp_suspend, sit in g_XeloBuiltins and answer -1
// without a log line.
const BuiltinTableRow g_Win8Builtins[kWin8BuiltinCount] = {
    {"win8_livetile_tile_notification", Win8_NotSupported, 4},
    {"win8_livetile_tile_clear", Win8_NotSupported, 0},
    {"win8_livetile_badge_notification", Win8_NotSupported, 1},
    {"win8_livetile_badge_clear", Win8_NotSupported, 0},
    {"win8_livetile_queue_enable", Win8_NotSupported, 1},
    {"win8_appbar_enable", Win8_NotSupported, 1},
    {"win8_appbar_add_element", Win8_NotSupported, 6},
    {"win8_appbar_remove_element", Win8_NotSupported, 1},
    {"win8_share_image", Win8_NotSupported, 3},
    {"win8_share_screenshot", Win8_NotSupported, 2},
    {"win8_share_file", Win8_NotSupported, 3},
    {"win8_share_url", Win8_NotSupported, 3},
    {"win8_share_text", Win8_NotSupported, 3},
    {"win8_settingscharm_add_entry", Win8_NotSupported, 2},
    {"win8_settingscharm_add_html_entry", Win8_NotSupported, 3},
    {"win8_settingscharm_add_xaml_entry", Win8_NotSupported, 4},
    {"win8_settingscharm_set_xaml_property", Win8_NotSupported, 4},
    {"win8_settingscharm_get_xaml_property", Win8_NotSupported, 3},
    {"win8_settingscharm_remove_entry", Win8_NotSupported, 1},
    {"win8_search_enable", Win8_NotSupported, 1},
    {"win8_search_disable", Win8_NotSupported, 0},
    {"win8_search_add_suggestions", Win8_NotSupported, 1},
    {"win8_device_touchscreen_available", Win8_NotSupported, 0},
    {"win8_secondarytile_pin", Win8_NotSupported, 8},
    {"win8_secondarytile_delete", Win8_NotSupported, 1},
    {"win8_secondarytile_badge_notification", Win8_NotSupported, 2},
    {"win8_livetile_notification_begin", Win8_NotSupported, 1},
    {"win8_livetile_notification_secondary_begin", Win8_NotSupported, 2},
    {"win8_livetile_notification_expiry", Win8_NotSupported, 1},
    {"win8_livetile_notification_tag", Win8_NotSupported, 1},
    {"win8_livetile_notification_text_add", Win8_NotSupported, 1},
    {"win8_livetile_notification_image_add", Win8_NotSupported, 1},
    {"win8_livetile_notification_end", Win8_NotSupported, 0},
    {"uwp_livetile_tile_clear", Uwp_NotSupported, 0},
    {"uwp_livetile_badge_notification", Uwp_NotSupported, 1},
    {"uwp_livetile_badge_clear", Uwp_NotSupported, 0},
    {"uwp_livetile_queue_enable", Uwp_NotSupported, 1},
    {"uwp_secondarytile_pin", Uwp_NotSupported, 8},
    {"uwp_secondarytile_delete", Uwp_NotSupported, 1},
    {"uwp_secondarytile_badge_notification", Uwp_NotSupported, 2},
    {"uwp_secondarytile_tile_clear", Uwp_NotSupported, 1},
    {"uwp_secondarytile_badge_clear", Uwp_NotSupported, 1},
    {"uwp_livetile_notification_begin", Uwp_NotSupported, 1},
    {"uwp_livetile_notification_secondary_begin", Uwp_NotSupported, 2},
    {"uwp_livetile_notification_expiry", Uwp_NotSupported, 1},
    {"uwp_livetile_notification_tag", Uwp_NotSupported, 1},
    {"uwp_livetile_notification_text_add", Uwp_NotSupported, 1},
    {"uwp_livetile_notification_image_add", Uwp_NotSupported, 1},
    {"uwp_livetile_notification_end", Uwp_NotSupported, 0},
    {"uwp_livetile_notification_template_add", Uwp_NotSupported, 1},
    {"uwp_appbar_enable", Uwp_NotSupported, 1},
    {"uwp_appbar_add_element", Uwp_NotSupported, 7},
    {"uwp_appbar_remove_element", Uwp_NotSupported, 1},
    {"uwp_device_touchscreen_available", Uwp_NotSupported, 0},
};

// Answers 0 silently and stores nothing, so the badge number reads 0 even after a script has set
// it to 5.
const BuiltinTableRow g_PushBuiltins[kPushBuiltinCount] = {
    {"push_local_notification", Stub_ReturnZero, 4},
    {"push_get_first_local_notification", Stub_ReturnZero, 1},
    {"push_get_next_local_notification", Stub_ReturnZero, 1},
    {"push_cancel_local_notification", Stub_ReturnZero, 1},
    {"push_get_application_badge_number", Stub_ReturnZero, 0},
    {"push_set_application_badge_number", Stub_ReturnZero, 1},
};

// Called by XeloFunctions_RegisterBuiltins ahead of its own table.
void Iap_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_IapBuiltins);
}

// Adds the uwp_ names as well, since both families share the table.
void Win8_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_Win8Builtins);
}

void InitPushFunctions()
{
    BuiltinRegistry_AddTable(g_PushBuiltins);
}
