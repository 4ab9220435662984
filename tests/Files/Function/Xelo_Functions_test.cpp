// The platform group: its one table in registration order, the stubs of other platforms, and the
// built-ins whose answers can be checked against outside tools (digests, Base64, the system opener).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_TestKit.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"
#include "Linux/LoomcraftM_System.h"
#include "kit/Kit_Capture.h"

namespace
{
using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

// Taking the table by reference to an array lets the compiler deduce its length, so no count has
// to be passed. Names are compared by content, the first match wins, and a name that is not in the
// table gives nullptr for the caller to handle.
template <size_t N> TRoutine FindIn(const BuiltinTableRow (&rows)[N], const char* name)
{
    for (const BuiltinTableRow& row : rows)
        if (strcmp(row.name, name) == 0) return row.function;
    return nullptr;
}

// Searches the platform, purchase, Win8 and push tables in that order and returns the first
// routine found. An unknown name fails the test but still yields a callable stub, so the calling
// test can go on to its remaining checks instead of calling through a null pointer.
TRoutine Builtin(const char* name)
{
    for (TRoutine f : {FindIn(g_XeloBuiltins, name), FindIn(g_IapBuiltins, name), FindIn(g_Win8Builtins, name),
                       FindIn(g_PushBuiltins, name)})
        if (f != nullptr) return f;
    ADD_FAILURE() << "no built-in " << name;
    return Stub_ReturnZero;
}

// Output of a shell command (its standard output).
std::string Shell(const std::string& command)
{
    std::string out;
    // When the command cannot be started the result is an empty string. The exit status is not
    // looked at either, so a failing tool shows up as a digest or text that does not match.
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        // The bytes are appended with their count, so the output may contain zero bytes and needs
        // no terminator in the buffer.
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Replaces a file of the same name. Binary mode keeps the bytes as given, which matters because
// the digests are compared with those of outside tools. A path that cannot be opened leaves the
// stream in a failed state and gives false.
bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// A file that does not exist reads as an empty string, just like an empty file. The URL tests rely
// on this: when the browser was never started there is no record file, and the result still
// compares equal to "".
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A directory of the test's own as the current one: with no game name the save area is the current
// directory and the game's files are under "assets/".
class InTempDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The old directory is stored before anything changes. These are ASSERTs because a test
        // that ran on after a failed step would write its files into the wrong directory.
        ASSERT_NE(getcwd(m_saved, sizeof m_saved), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        ASSERT_EQ(mkdir("assets", 0775), 0);
        // The save directory has to be forgotten after the chdir, so that the next lookup works it
        // out from the new current directory and not from the one of an earlier test.
        Platform_ForgetSaveDirectory();
    }
    void TearDown() override
    {
        // Forgotten again on the way out, so that later tests do not inherit a path into this
        // test's directory.
        Platform_ForgetSaveDirectory();
        EXPECT_EQ(chdir(m_saved), 0);
    }
    // As a member this object is destroyed after TearDown, when the process has already moved back
    // out of the directory.
    kit::TempDir m_dir;
    // getcwd answers null when the path does not fit into this buffer, and SetUp stops the test in
    // that case.
    char m_saved[4096];
};

TEST(XeloRegistration, OneTableInTheGroupOrderBetweenThePurchaseStubsAndTheSpecials)
{
    // The array is sized by the table's own count. One name too many does not compile, and one too
    // few leaves a null entry at the end, which the comparison with the table's name then reports.
    // Adding, removing or moving a built-in therefore means changing this list in the same place.
    const char* const golden[kXeloBuiltinCount] = {
        "Xelo_AddVirtualKey", "virtual_key_add", "Xelo_DeleteVirtualKey", "virtual_key_delete",
        "Xelo_ShowVirtualKey", "virtual_key_show", "Xelo_HideVirtualKey", "virtual_key_hide",
        "achievement_available", "achievement_post_score", "achievement_post", "achievement_increment",
        "achievement_event", "achievement_login", "achievement_logout", "achievement_reset",
        "achievement_show_achievements", "achievement_show", "achievement_show_leaderboards",
        "achievement_load_friends", "achievement_load_leaderboard", "achievement_get_pic", "achievement_get_info",
        "achievement_load_progress", "achievement_send_challenge", "achievement_get_challenges",
        "achievement_show_challenge_notifications", "cloud_file_save", "cloud_string_save", "cloud_synchronise",
        "Xelo_OpenURL", "url_open", "Xelo_OpenURL_ext", "url_open_ext", "Xelo_OpenURL_full", "url_open_full",
        "url_get_domain", "clickable_add", "clickable_add_ext", "clickable_change", "clickable_change_ext",
        "clickable_delete", "clickable_exists", "clickable_set_style", "shop_leave_rating", "Xelo_GetTimer",
        "get_timer", "Xelo_GetPlatform", "Xelo_GetDevice", "Xelo_GetCPUDetails", "Xelo_GetConfig", "os_get_config",
        "Xelo_GetSessionKey", "os_get_info", "os_get_language", "os_get_region", "os_request_permission",
        "os_check_permission", "code_is_compiled", "display_get_dpi_x", "display_get_dpi_y", "display_set_gui_size",
        "display_get_gui_width", "display_get_gui_height", "display_set_gui_maximise", "display_set_gui_maximize",
        "achievement_login_status", "Xelo_MouseCheckButton", "device_mouse_check_button",
        "Xelo_MouseCheckButtonPressed", "device_mouse_check_button_pressed", "Xelo_MouseCheckButtonReleased",
        "device_mouse_check_button_released", "Xelo_MouseX", "device_mouse_x", "Xelo_MouseY", "device_mouse_y",
        "Xelo_MouseXRaw", "device_mouse_raw_x", "Xelo_MouseYRaw", "device_mouse_raw_y", "Xelo_GetTiltX",
        "device_get_tilt_x", "Xelo_GetTiltY", "device_get_tilt_y", "Xelo_GetTiltZ", "device_get_tilt_z",
        "Xelo_IsKeypadOpen", "device_is_keypad_open", "device_mouse_x_to_gui", "device_mouse_y_to_gui",
        "os_is_paused", "window_has_focus", "base64_encode", "base64_decode", "md5_string_unicode",
        "md5_string_utf8", "md5_file", "sha1_string_unicode", "sha1_string_utf8", "sha1_file",
        "os_is_network_connected", "os_powersave_enable", "os_lock_orientation", "analytics_event",
        "analytics_event_ext", "winphone_tile_title", "winphone_tile_count", "winphone_tile_back_title",
        "winphone_tile_back_content", "winphone_tile_back_content_wide", "winphone_tile_front_image",
        "winphone_tile_front_image_small", "winphone_tile_front_image_wide", "winphone_tile_back_image",
        "winphone_tile_back_image_wide", "winphone_tile_background_color", "winphone_tile_background_colour",
        "winphone_tile_icon_image", "winphone_tile_small_icon_image", "winphone_tile_wide_content",
        "winphone_tile_cycle_images", "winphone_tile_small_background_image", "lcx_release_mode",
        "application_surface_draw_enable", "application_get_position", "application_surface_enable",
        "application_surface_is_enabled", "extension_stubfunc_real", "extension_stubfunc_string",
        "ps4_share_screenshot_enable", "ps4_share_video_enable", "ps4_touchpad_mouse_enable",
        "xboxone_get_user_count", "xboxone_get_user", "xboxone_get_activating_user", "xboxone_user_is_active",
        "xboxone_user_is_guest", "xboxone_user_is_signed_in", "xboxone_user_is_remote",
        "xboxone_gamedisplayname_for_user", "xboxone_appdisplayname_for_user", "xboxone_user_id_for_user",
        "xboxone_agegroup_for_user", "xboxone_gamerscore_for_user", "xboxone_reputation_for_user",
        "xboxone_user_for_pad", "xboxone_pad_count_for_user", "xboxone_pad_for_user", "xboxone_sponsor_for_user",
        "xboxone_show_account_picker", "xboxone_sprite_add_from_gamerpicture", "xboxone_show_profile_card_for_user",
        "xboxone_verify_string_async", "xboxone_generate_player_session_id", "xboxone_set_savedata_user",
        "xboxone_get_savedata_user", "xboxone_get_file_error", "xboxone_was_terminated", "xboxone_is_suspending",
        "xboxone_is_constrained", "xboxone_suspend", "xboxone_show_help", "xboxone_check_privilege",
        "xboxone_fire_event", "xboxone_get_stats_for_user", "xboxone_stats_setup", "xboxone_stats_set_stat_real",
        "xboxone_stats_set_stat_int", "xboxone_stats_set_stat_string", "xboxone_stats_delete_stat",
        "xboxone_stats_get_stat", "xboxone_stats_get_stat_names", "xboxone_stats_add_user",
        "xboxone_stats_remove_user", "xboxone_stats_flush_user", "xboxone_stats_get_leaderboard",
        "xboxone_stats_get_social_leaderboard", "xboxone_achievements_set_progress", "xboxone_get_achievement",
        "xboxseriesxs_set_high_frame_rate", "xboxseriesxs_get_high_frame_rate",
        "xboxseriesxs_supports_high_frame_rate", "xboxone_set_rich_presence", "xboxone_matchmaking_create",
        "xboxone_matchmaking_find", "xboxone_matchmaking_start", "xboxone_matchmaking_stop",
        "xboxone_matchmaking_session_get_users", "xboxone_matchmaking_session_leave",
        "xboxone_matchmaking_send_invites", "xboxone_matchmaking_set_joinable_session",
        "xboxone_matchmaking_join_invite", "xboxone_matchmaking_join_session",
        "xboxone_matchmaking_set_find_timeout", "xboxone_chat_add_user_to_channel",
        "xboxone_chat_remove_user_from_channel", "xboxone_chat_set_muted", "xboxone_chat_get_muted",
        "xboxone_chat_add_user", "xboxone_chat_remove_user", "xboxone_chat_set_communication_relationship",
        "xboxone_set_service_configuration_id", "xboxone_read_player_leaderboard", "xboxlive_get_user_count",
        "xboxlive_get_user", "xboxlive_get_activating_user", "xboxlive_user_is_active", "xboxlive_user_is_guest",
        "xboxlive_user_is_signed_in", "xboxlive_user_is_signing_in", "xboxlive_user_is_remote",
        "xboxlive_gamedisplayname_for_user", "xboxlive_appdisplayname_for_user", "xboxlive_gamertag_for_user",
        "xboxlive_user_id_for_user", "xboxlive_agegroup_for_user", "xboxlive_gamerscore_for_user",
        "xboxlive_reputation_for_user", "xboxlive_user_for_pad", "xboxlive_pad_count_for_user",
        "xboxlive_pad_for_user", "xboxlive_sponsor_for_user", "xboxlive_show_account_picker",
        "xboxlive_sprite_add_from_gamerpicture", "xboxlive_show_profile_card_for_user",
        "xboxlive_verify_string_async", "xboxlive_get_store_id", "xboxlive_get_token_and_signature",
        "xboxlive_generate_player_session_id", "xboxlive_read_player_leaderboard",
        "xboxlive_achievement_show_achievements", "xboxlive_achievement_load_friends",
        "xboxlive_achievement_load_leaderboard", "xboxlive_set_savedata_user", "xboxlive_get_savedata_user",
        "xboxlive_get_file_error", "uwp_was_terminated", "uwp_is_suspending", "uwp_is_constrained", "uwp_suspend",
        "uwp_show_help", "uwp_check_privilege", "xboxlive_fire_event", "xboxlive_get_stats_for_user",
        "xboxlive_stats_setup", "xboxlive_stats_set_stat_real", "xboxlive_stats_set_stat_int",
        "xboxlive_stats_set_stat_string", "xboxlive_stats_delete_stat", "xboxlive_stats_get_stat",
        "xboxlive_stats_get_stat_names", "xboxlive_stats_add_user", "xboxlive_stats_remove_user",
        "xboxlive_stats_flush_user", "xboxlive_stats_get_leaderboard", "xboxlive_stats_get_social_leaderboard",
        "xboxlive_achievements_set_progress", "xboxlive_set_rich_presence", "xboxlive_matchmaking_create",
        "xboxlive_matchmaking_find", "xboxlive_matchmaking_start", "xboxlive_matchmaking_stop",
        "xboxlive_matchmaking_session_get_users", "xboxlive_matchmaking_session_leave",
        "xboxlive_matchmaking_send_invites", "xboxlive_matchmaking_set_joinable_session",
        "xboxlive_matchmaking_join_invite", "xboxlive_matchmaking_join_session",
        "xboxlive_matchmaking_set_find_timeout", "xboxlive_chat_add_user_to_channel",
        "xboxlive_chat_remove_user_from_channel", "xboxlive_chat_set_muted", "xboxlive_chat_get_muted",
        "xboxlive_chat_add_user", "xboxlive_chat_remove_user", "xboxlive_chat_set_communication_relationship",
        "xboxlive_set_service_configuration_id", "ms_iap_DownloadAndInstallPackages", "ms_iap_EnumeratePackages",
        "ms_iap_MountPackage", "ms_iap_QueryAssociatedProducts", "ms_iap_QueryConsumableBalanceRemaining",
        "ms_iap_QueryProductForCurrentGame", "ms_iap_QueryProductForPackage", "ms_iap_QueryProducts",
        "ms_iap_ReportConsumableFulfillment", "ms_iap_ShowAssociatedProductsUI", "ms_iap_ShowProductPageUI",
        "ms_iap_ShowPurchaseUI", "ms_iap_ShowRateAndReviewUI", "ms_iap_ShowRedeemTokenUI", "ms_iap_UnmountPackage",
        "psn_save_data_backup", "psn_get_leaderboard_score_range", "psn_default_user_name", "psn_name_for_pad",
        "psn_account_id_for_pad", "psn_unlock_trophy", "psn_get_trophy_unlock_state", "psn_init_np_libs",
        "psn_exit_np_libs", "psn_get_leaderboard_score", "psn_post_leaderboard_score",
        "psn_post_leaderboard_score_comment", "psn_check_np_availability", "psn_tick_error_dialog",
        "psn_get_friends_scores", "psn_name_for_user", "psn_default_user", "psn_user_for_pad",
        "matchmaking_reset_create_params", "matchmaking_add_create_param", "matchmaking_session_create",
        "matchmaking_session_get_users", "matchmaking_session_get_owner", "matchmaking_session_set_closed",
        "matchmaking_session_set_open", "matchmaking_session_set_hidden", "matchmaking_reset_find_params",
        "matchmaking_add_find_param", "matchmaking_session_find", "matchmaking_session_join",
        "matchmaking_session_leave", "matchmaking_session_update", "matchmaking_start", "matchmaking_stop",
        "matchmaking_session_invite_start", "matchmaking_send_invites_no_ui", "matchmaking_send_invites",
        "matchmaking_tick_invites", "matchmaking_join_invite", "psn_matchmaking_create_game_session",
        "psn_np_commerce_dialog_open", "psn_np_commerce_dialog_tick", "psn_np_notify_plus_feature",
        "psn_set_content_restriction", "psn_load_modules", "psn_get_avatar_url", "psn_get_tus_data",
        "psn_set_tus_data", "psn_get_tus_variable", "psn_set_tus_variable", "psn_delete_tus_data",
        "psn_content_restriction_add", "psn_mask_profanity", "psn_tick", "psn_init_trophy", "psn_init_leaderboard",
        "psn_np_status", "psn_show_error_dialog", "ps4_gamepad_reset_color", "ps4_gamepad_reset_colour",
        "zub_start_movie_recording", "zub_stop_movie_recording", "zub_pause_movie_recording",
        "zub_resume_movie_recording", "zub_record_input_playback", "zub_save_input_playback", "zub_input_playback",
        "ps5_share_features_enable", "ps5_share_features_disable", "ps5_gamepad_reset_color",
        "ps5_gamepad_reset_colour", "ps5_gamepad_set_vibration_mode", "ps5_gamepad_set_trigger_effect_off",
        "ps5_gamepad_set_trigger_effect_feedback", "ps5_gamepad_set_trigger_effect_weapon",
        "ps5_gamepad_set_trigger_effect_vibration", "ps5_gamepad_get_trigger_effect_state",
        "ps5_set_high_frame_rate", "psn_communication_restriction_status", "psn_post_uds_event", "video_open",
        "video_close", "video_draw", "video_set_volume", "video_pause", "video_resume", "video_enable_loop",
        "video_seek_to", "video_get_duration", "video_get_position", "video_get_status", "video_get_format",
        "video_is_looping", "video_get_volume", "switch_get_operation_mode", "switch_get_performance_mode",
        "switch_set_performance_config", "switch_set_cpu_boost_mode", "switch_get_performance_config",
        "switch_language_get_desired_language", "switch_set_local_network_mode",
        "switch_controller_vibration_permitted", "switch_controller_show_strap_guide",
        "switch_controller_support_show", "switch_controller_support_set_defaults",
        "switch_controller_support_set_all", "switch_controller_support_set_identification_color",
        "switch_controller_support_set_identification_colour", "switch_controller_support_set_show_explain_text",
        "switch_controller_support_set_show_identification_colors",
        "switch_controller_support_set_show_identification_colours", "switch_controller_support_set_left_justify",
        "switch_controller_support_set_permit_joycon_dual", "switch_controller_support_set_singleplayer_only",
        "switch_controller_support_set_maintain_connections", "switch_controller_support_set_player_min",
        "switch_controller_support_set_player_max", "switch_controller_support_set_explain_text",
        "switch_controller_support_get_player_count", "switch_controller_support_get_selected_id",
        "switch_controller_joycon_set_holdtype", "switch_controller_joycon_get_holdtype",
        "switch_controller_joycon_left_connected", "switch_controller_joycon_right_connected",
        "switch_controller_set_supported_styles", "switch_controller_get_supported_styles",
        "switch_controller_set_handheld_activation_mode", "switch_controller_get_handheld_activation_mode",
        "switch_controller_vibrate_hd", "switch_controller_acceleration", "switch_controller_angular_velocity",
        "switch_controller_direction", "switch_controller_angle", "switch_controller_is_at_rest",
        "switch_controller_get_sixaxis_handle_count", "switch_controller_set_gyro_zero_drift_mode",
        "switch_controller_get_gyro_zero_drift_mode", "switch_controller_is_sensor_fusion_enabled",
        "switch_controller_enable_sensor_fusion", "switch_controller_set_sensor_fusion_params",
        "switch_controller_get_sensor_fusion_params", "switch_controller_reset_sensor_fusion_params",
        "switch_screenshot_disable", "switch_screenshot_enable", "switch_screenshot_set_orientation",
        "switch_recording_enable", "switch_recording_disable", "switch_save_data_mount", "switch_save_data_commit",
        "switch_save_data_unmount", "switch_theme_set", "switch_add_ssl_certificate",
        "switch_accounts_get_accounts", "switch_accounts_get_nickname", "switch_accounts_get_handle",
        "switch_accounts_open_preselected_user", "switch_accounts_open_user", "switch_accounts_close_user",
        "switch_accounts_login_user", "switch_accounts_is_user_open", "switch_accounts_is_user_online",
        "switch_accounts_select_account", "switch_accounts_get_online_token",
        "switch_accounts_network_service_available", "switch_irsensor_get_mode", "switch_irsensor_set_mode",
        "switch_accounts_get_netid", "switch_irsensor_common_config_set_all",
        "switch_irsensor_common_config_set_exposure_time", "switch_irsensor_common_config_set_light_target",
        "switch_irsensor_common_config_set_gain", "switch_irsensor_common_config_is_negative_image_used",
        "switch_irsensor_cluster_config_set_defaults", "switch_irsensor_cluster_config_set_window_of_interest",
        "switch_irsensor_cluster_config_set_object_pixel_count_min",
        "switch_irsensor_cluster_config_set_object_pixel_count_max",
        "switch_irsensor_cluster_config_set_object_intensity_min",
        "switch_irsensor_cluster_config_set_external_light_filtering",
        "switch_irsensor_cluster_create_state_buffer", "switch_irsensor_moment_config_set_defaults",
        "switch_irsensor_moment_config_set_window_of_interest", "switch_irsensor_moment_config_set_preprocess",
        "switch_irsensor_moment_config_set_preprocess_intensity_threshold",
        "switch_irsensor_moment_create_state_buffer", "switch_irsensor_image_config_set_defaults",
        "switch_irsensor_image_config_set_format", "switch_irsensor_image_config_set_orig_format",
        "switch_irsensor_image_config_set_trimming_format", "switch_irsensor_image_config_set_trimming_start",
        "switch_irsensor_image_config_set_external_light_filtering", "switch_irsensor_image_create_state_buffers",
        "switch_irsensor_hand_config_set_mode", "switch_irsensor_hand_create_state_buffers", "switch_bnvib_load",
        "switch_bnvib_unload", "switch_bnvib_get_value", "switch_bnvib_is_looping",
        "switch_bnvib_get_loop_end_position", "switch_bnvib_get_loop_interval",
        "switch_bnvib_get_loop_start_position", "switch_bnvib_get_length", "switch_bnvib_get_sampling_rate",
        "switch_matchmaking_start", "switch_matchmaking_stop", "switch_matchmaking_session_create",
        "switch_matchmaking_session_leave", "switch_matchmaking_session_find", "switch_matchmaking_session_join",
        "switch_matchmaking_session_autojoin", "switch_gameserver_login_user", "switch_gameserver_logout_user",
        "switch_controller_get_default joycon_assignment", "switch_controller_set_default_joycon_assignment",
        "switch_controller_start_lr_assignment", "switch_controller_stop_lr_assignment",
        "switch_leaderboard_get_scores", "switch_leaderboard_post_score", "switch_leaderboard_post_common_data",
        "switch_error_show_os_code", "switch_show_store", "switch_show_store_product_details",
        "switch_show_store_aoc_list", "switch_error_get_os_code_info", "switch_error_begin", "switch_error_end",
        "switch_error_set_application_code", "switch_error_set_dialog_message",
        "switch_error_set_fullscreen_message", "switch_error_set_language_code", "switch_query_store",
        "switch_mount_aoc_content", "switch_free_communication_start", "switch_free_communication_end",
        "switch_free_communication_available", "switch_check_profanity", "switch_mask_profanity",
    };
    for (int i = 0; i < kXeloBuiltinCount; ++i)
    {
        // The row number is printed because a single inserted row shifts the names behind it: the
        // first row reported is the place to look.
        EXPECT_STREQ(g_XeloBuiltins[i].name, golden[i]) << "row " << i;
        EXPECT_NE(g_XeloBuiltins[i].function, nullptr) << golden[i];
    }

    // Emptying the registry first makes the group start at index 0, which the index arithmetic
    // below takes for granted.
    BuiltinRegistry_Free();
    XeloFunctions_RegisterBuiltins();
    // Strictly greater, since further built-ins must follow the two tables. It is an ASSERT
    // because the loops below index the registry up to the sum of both counts.
    ASSERT_GT(g_BuiltinFunctionCount, kIapBuiltinCount + kXeloBuiltinCount) << "the specials close the group";
    // Wrapping one side in std::string compares the characters. Two plain C strings would be
    // compared by address.
    for (int32_t i = 0; i < kIapBuiltinCount; ++i)
        EXPECT_EQ(g_BuiltinFunctions[i].name, std::string(g_IapBuiltins[i].name)) << i;
    // The platform rows start right after the purchase stubs, so row 0 of the golden list is
    // expected at index kIapBuiltinCount.
    for (int32_t i = 0; i < kXeloBuiltinCount; ++i)
        EXPECT_EQ(g_BuiltinFunctions[kIapBuiltinCount + i].name, std::string(golden[i])) << i;

    // A sample of argument counts, checked through the registry and not through the table. The
    // rows with -1 include analytics_event_ext, which a test below calls with anything from one to
    // five arguments.
    const struct
    {
        const char* name;
        int32_t argCount;
    } counts[] = {{"xboxone_fire_event", -1},       {"analytics_event_ext", -1},
                  {"url_open_full", 3},             {"display_set_gui_maximize", 2},
                  {"video_open", 1},                {"video_get_volume", 0},
                  {"Xelo_AddVirtualKey", 5},        {"switch_controller_get_default joycon_assignment", 0},
                  {"winphone_tile_cycle_images", -1}, {"zub_input_playback", 1}};
    for (const auto& c : counts)
    {
        int32_t index = -1;
        // An ASSERT, because after a failed search the index would not name a row whose argument
        // count could be read.
        ASSERT_TRUE(BuiltinRegistry_Find(c.name, &index)) << c.name;
        EXPECT_EQ(BuiltinRegistry_ArgCount(index), c.argCount) << c.name;
    }
    // Leaves the registry empty, so the rows added here are not found by whatever runs next.
    BuiltinRegistry_Free();
}

TEST(XeloRegistration, TheStubGroupsKeepTheirNamesAndStubs)
{
    // As with the platform names, the array takes its size from the table's count, so a surplus
    // name is a compile error and a lacking one a null entry that fails the comparison.
    const char* const iap[kIapBuiltinCount] = {
        "iap_activate", "iap_status", "iap_acquire", "iap_consume", "iap_enumerate_products", "iap_restore_all",
        "iap_product_details", "iap_purchase_details",
    };
    // One table holds two families of names, "win8_" first and "uwp_" after them. The check below
    // uses the prefix to decide which stub a row must have.
    const char* const win8[kWin8BuiltinCount] = {
        "win8_livetile_tile_notification", "win8_livetile_tile_clear", "win8_livetile_badge_notification",
        "win8_livetile_badge_clear", "win8_livetile_queue_enable", "win8_appbar_enable", "win8_appbar_add_element",
        "win8_appbar_remove_element", "win8_share_image", "win8_share_screenshot", "win8_share_file",
        "win8_share_url", "win8_share_text", "win8_settingscharm_add_entry", "win8_settingscharm_add_html_entry",
        "win8_settingscharm_add_xaml_entry", "win8_settingscharm_set_xaml_property",
        "win8_settingscharm_get_xaml_property", "win8_settingscharm_remove_entry", "win8_search_enable",
        "win8_search_disable", "win8_search_add_suggestions", "win8_device_touchscreen_available",
        "win8_secondarytile_pin", "win8_secondarytile_delete", "win8_secondarytile_badge_notification",
        "win8_livetile_notification_begin", "win8_livetile_notification_secondary_begin",
        "win8_livetile_notification_expiry", "win8_livetile_notification_tag",
        "win8_livetile_notification_text_add", "win8_livetile_notification_image_add",
        "win8_livetile_notification_end", "uwp_livetile_tile_clear", "uwp_livetile_badge_notification",
        "uwp_livetile_badge_clear", "uwp_livetile_queue_enable", "uwp_secondarytile_pin",
        "uwp_secondarytile_delete", "uwp_secondarytile_badge_notification", "uwp_secondarytile_tile_clear",
        "uwp_secondarytile_badge_clear", "uwp_livetile_notification_begin",
        "uwp_livetile_notification_secondary_begin", "uwp_livetile_notification_expiry",
        "uwp_livetile_notification_tag", "uwp_livetile_notification_text_add",
        "uwp_livetile_notification_image_add", "uwp_livetile_notification_end",
        "uwp_livetile_notification_template_add", "uwp_appbar_enable", "uwp_appbar_add_element",
        "uwp_appbar_remove_element", "uwp_device_touchscreen_available",
    };
    const char* const push[kPushBuiltinCount] = {
        "push_local_notification", "push_get_first_local_notification", "push_get_next_local_notification",
        "push_cancel_local_notification", "push_get_application_badge_number", "push_set_application_badge_number",
    };
    for (int i = 0; i < kIapBuiltinCount; ++i)
    {
        EXPECT_STREQ(g_IapBuiltins[i].name, iap[i]);
        // Comparing the function pointer ties each purchase name to the one stub that logs the
        // deprecation line. The test of the fixed answers can then call a few of them and stand
        // for the rest.
        EXPECT_EQ(g_IapBuiltins[i].function, Iap_Deprecated) << iap[i];
    }
    for (int i = 0; i < kWin8BuiltinCount; ++i)
    {
        EXPECT_STREQ(g_Win8Builtins[i].name, win8[i]);
        // Only the first four characters are compared. "uwp_appbar_enable" must lead to
        // Uwp_NotSupported and "win8_appbar_enable" to Win8_NotSupported, although the rest of the
        // two names is the same.
        EXPECT_EQ(g_Win8Builtins[i].function, strncmp(win8[i], "uwp_", 4) == 0 ? Uwp_NotSupported : Win8_NotSupported)
            << win8[i];
    }
    for (int i = 0; i < kPushBuiltinCount; ++i)
    {
        EXPECT_STREQ(g_PushBuiltins[i].name, push[i]);
        // The push names share the stub that Builtin also falls back on, so a lookup failure there
        // is told apart by the recorded test failure and not by the pointer.
        EXPECT_EQ(g_PushBuiltins[i].function, Stub_ReturnZero) << push[i];
    }
}

TEST(XeloStubs, AnswerTheirFixedValueWhateverTheArgumentsAndLogTheirLine)
{
    // The address in the middle is taken from the program's own variable, so a changed address
    // does not break this test. The words around it, and the space before the line break, must
    // match exactly.
    const std::string iapLine =
        std::string("IAP routine has been deprecated. Please see Helpdesk for more details. ") + g_IapHelpAddress + " \n";
    // Each row holds a call and everything it may leave behind: the result's kind, its number and
    // the complete log text. An empty log means that the stub must stay silent. The stubs differ
    // in their answer: undefined for purchases, 0 or -1 for the others.
    const struct
    {
        const char* name;
        std::vector<Arg> args;
        uint32_t kind;
        double value;
        std::string log;
    } cases[] = {
        {"iap_status", {}, VALUE_UNDEFINED, 0, iapLine},
        {"iap_acquire", {Arg("p"), Arg(1.0)}, VALUE_UNDEFINED, 0, iapLine},
        {"win8_share_text", {Arg("a"), Arg("b"), Arg("c")}, VALUE_REAL, 0, "Windows8 functionality not supported\n"},
        {"uwp_appbar_add_element", {}, VALUE_REAL, 0, "Windows UWP functionality not supported\n"},
        {"xboxlive_get_user_count", {}, VALUE_REAL, -1, ""},
        {"xboxone_fire_event", {Arg("e"), Arg(1.0), Arg(2.0), Arg("x"), Arg(4.0), Arg(5.0), Arg(6.0)}, VALUE_REAL, -1, ""},
        {"achievement_available", {}, VALUE_REAL, 0, ""},
        {"push_get_application_badge_number", {}, VALUE_REAL, 0, ""},
        {"winphone_tile_cycle_images", {Arg(1.0), Arg(2.0), Arg(3.0)}, VALUE_REAL, 0, ""},
        {"switch_controller_get_default joycon_assignment", {}, VALUE_REAL, -1, ""},
    };
    for (const auto& c : cases)
    {
        // A new capture for every row, so its text holds the output of a single call and can be
        // compared as a whole.
        kit::CaptureConsole log;
        tagIConsole* saved = g_ReleaseConsole;
        g_ReleaseConsole = &log;
        const fnkit::Result r = Call(Builtin(c.name), c.args);
        // The console is put back before the checks, since the capture is a local object and the
        // global pointer must not outlive it.
        g_ReleaseConsole = saved;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        // The number is compared for real results only. For an undefined result the kind is the
        // whole answer, and the 0 in the table is a filler.
        if (c.kind == VALUE_REAL)
        {
            EXPECT_EQ(r.real, c.value) << c.name;
        }
        EXPECT_EQ(log.text, c.log) << c.name;
    }
}

// The 16-bit units of the text, as python3 computes them for the digest: a code point of 0x10000 or
// more is its low 16 bits and then the rest.
std::string PythonUnicodeDigest(const std::string& file, const char* algorithm)
{
    // U+1D11E shows the rule: its low 16 bits D11E give the bytes 1E D1, and the rest, 1, gives 01
    // 00. UTF-16 would store the pair D834 DD1E, so an ordinary UTF-16 encoder gives another
    // digest. Python reads in text mode, which turns CR LF into LF, so the texts must not contain
    // such line ends. The file name goes into the command unquoted and may not contain spaces.
    return Shell("python3 -c \"import hashlib,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
               "b=b''.join((ord(c)&0xFFFF).to_bytes(2,'little')+((ord(c)>>16).to_bytes(2,'little') if ord(c)>=0x10000 else b'') for c in t); "
               "print(hashlib." +
               std::string(algorithm) + "(b).hexdigest(),end='')\" " + file);
}

// The checksum tools print the digest, blanks and then the file name, so the part before the first
// blank is the digest. Without a blank find gives npos and the whole string is returned, which
// also covers empty input.
std::string FirstWord(const std::string& s)
{
    return s.substr(0, s.find(' '));
}

TEST_F(InTempDir, DigestsAndBase64AgreeWithCoreutilsAndPython)
{
    // The texts cover the empty string, plain ASCII, two-byte characters, characters above 0xFFFF
    // that need two units, and a long text of 3003 bytes that ends in a three-byte character.
    const std::string texts[] = {"", "abc", "h\xC3\xA9llo w\xC3\xB6rld", "clef \xF0\x9D\x84\x9E and \xF0\x9F\x98\x80",
                                 std::string(3000, 'x') + "\xE2\x82\xAC"};
    int n = 0;
    for (const std::string& text : texts)
    {
        // The counter is raised here, before the tag is built, so a failure tagged "text 1"
        // belongs to text0.txt.
        const std::string file = "text" + std::to_string(n++) + ".txt";
        ASSERT_TRUE(WriteFile(file, text));
        const std::string tag = "text " + std::to_string(n);
        // The built-in gets the text while the tool gets a file with the same bytes, so the two
        // digests agree only if the string is hashed as its UTF-8 bytes, with no terminator added.
        EXPECT_EQ(Call(Builtin("md5_string_utf8"), {Arg(text.c_str())}).text, FirstWord(Shell("md5sum " + file))) << tag;
        EXPECT_EQ(Call(Builtin("sha1_string_utf8"), {Arg(text.c_str())}).text, FirstWord(Shell("sha1sum " + file))) << tag;
        EXPECT_EQ(Call(Builtin("md5_string_unicode"), {Arg(text.c_str())}).text, PythonUnicodeDigest(file, "md5")) << tag;
        EXPECT_EQ(Call(Builtin("sha1_string_unicode"), {Arg(text.c_str())}).text, PythonUnicodeDigest(file, "sha1"))
            << tag;
        // The same file is now read by the built-in itself. It lies in the current directory,
        // which is the save area here, so this covers the lookup among saved files.
        EXPECT_EQ(Call(Builtin("md5_file"), {Arg(file.c_str())}).text, FirstWord(Shell("md5sum " + file))) << tag;
        EXPECT_EQ(Call(Builtin("sha1_file"), {Arg(file.c_str())}).text, FirstWord(Shell("sha1sum " + file))) << tag;
        // Without -w0 the tool breaks its output into lines, and the 3003-byte text would then
        // never equal the built-in's unbroken result.
        const std::string encoded = Shell("base64 -w0 " + file);
        EXPECT_EQ(Call(Builtin("base64_encode"), {Arg(text.c_str())}).text, encoded) << tag;
        // Decodes the tool's output and not the built-in's own, so an error made in the same way
        // by encoder and decoder cannot cancel out.
        EXPECT_EQ(Call(Builtin("base64_decode"), {Arg(encoded.c_str())}).text, text) << tag;
    }
    // "abc" as units is the six bytes 61 00 62 00 63 00.
    EXPECT_EQ(Call(Builtin("md5_string_unicode"), {Arg("abc")}).text,
              FirstWord(Shell("printf 'a\\000b\\000c\\000' | md5sum")));
    // Decoded bytes are read as a text up to the first zero byte.
    EXPECT_EQ(Call(Builtin("base64_decode"), {Arg("YQBi")}).text, "a");

    // A file among the game's files, one past the save area's piece size, and one found nowhere.
    const std::string big(5000, 'q');
    // The file is written under "assets/" alone and asked for without that directory, so the
    // built-in must first miss it in the save area and then find it among the game's files.
    ASSERT_TRUE(WriteFile("assets/bundled.bin", big));
    EXPECT_EQ(Call(Builtin("md5_file"), {Arg("bundled.bin")}).text, FirstWord(Shell("md5sum assets/bundled.bin")));
    EXPECT_EQ(Call(Builtin("sha1_file"), {Arg("bundled.bin")}).text, FirstWord(Shell("sha1sum assets/bundled.bin")));
    // A file found in neither place gives an empty string. That differs from an empty file, whose
    // digest is a real one and is covered by the first text above.
    EXPECT_EQ(Call(Builtin("md5_file"), {Arg("missing.bin")}).text, "");
    EXPECT_EQ(Call(Builtin("sha1_file"), {Arg("missing.bin")}).text, "");
}

// url_open through the real system opener, whose browser is a script that records what it gets.
class UrlOpen : public InTempDir
{
  protected:
    // The base class comes first because the record file and the browser script are placed in the
    // temporary directory it has entered. The environment is changed last, once it is certain that
    // the test will run.
    void SetUp() override
    {
        InTempDir::SetUp();
        // Skipping in SetUp leaves the test body out, but TearDown still runs. The list of saved
        // variables is empty at that point, so nothing is restored and only the directory is
        // changed back.
        if (access(g_OpenerPath, X_OK) != 0) GTEST_SKIP() << g_OpenerPath << " is not installed (xdg-utils)";
        m_record = m_dir.File("opened.txt");
        // The script appends its first argument as one line. Appending keeps several openings in
        // order, and the quotes around $1 keep the address in one piece. The record's path is
        // written into the script in single quotes, so it may not contain one itself.
        ASSERT_TRUE(WriteFile("browser.sh", "#!/bin/sh\necho \"$1\" >> '" + m_record + "'\n"));
        // The opener starts the script as a program, so it needs its execute bits.
        ASSERT_EQ(chmod("browser.sh", 0755), 0);
        // The opener's generic path: no desktop, no display, the browser from BROWSER.
        for (const char* name : {"BROWSER", "DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"})
        {
            const char* value = getenv(name);
            // The value is copied before unsetenv, because the pointer from getenv need not stay
            // valid afterwards. The flag keeps a variable that was set to an empty string apart
            // from one that was not set at all.
            m_env.push_back({name, value != nullptr ? std::string(value) : std::string(), value != nullptr});
            unsetenv(name);
        }
        // Set after the loop, since BROWSER is itself among the variables the loop saves and
        // removes.
        setenv("BROWSER", m_dir.File("browser.sh").c_str(), 1);
    }
    void TearDown() override
    {
        // Puts back exactly what was there: variables that had a value get it again, and the
        // others are removed, which for BROWSER drops the script's path.
        for (const auto& e : m_env)
            e.had ? setenv(e.name, e.value.c_str(), 1) : unsetenv(e.name);
        InTempDir::TearDown();
    }
    // What the browser was handed, one line per opening, once every opener has finished.
    std::string Opened()
    {
        // The openers are separate processes, so the record may be read only after they have
        // ended. Reading sooner could miss a line, or see nothing and wrongly confirm a refusal.
        Platform_ReapOpeners(true);
        return ReadFile(m_record);
    }
    struct Env
    {
        // Points to the string literals of SetUp's list, which live as long as the program, so no
        // copy is needed.
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<Env> m_env;
    std::string m_record;
};

TEST_F(UrlOpen, SchemesGoToTheOpenerFileNamesAsFileUrlsAndRefusalsNowhere)
{
    // Three files for three outcomes: one in the save area, one in the same directory under a name
    // that is refused, and one among the game's files. The refused one really exists, so its
    // failure comes from the name and not from a missing file.
    ASSERT_TRUE(WriteFile("saved.txt", "saved"));
    ASSERT_TRUE(WriteFile("C:notes.txt", "a name the save area refuses"));
    ASSERT_TRUE(WriteFile("assets/readme.txt", "bundled"));
    const std::string cwd = m_dir.Path();
    // The first address contains an ampersand and must arrive whole, so it may not pass through a
    // shell unquoted. The spelling "FiLe:" shows that the file scheme is recognised without regard
    // to case. File URLs are refused as input although the built-in produces them itself for names
    // it has found.
    const struct
    {
        const char* text;
        std::string opened; // "" when nothing reaches the opener
        std::string error;
    } cases[] = {
        {"https://example.invalid/a?b=1&c=2", "https://example.invalid/a?b=1&c=2", "<no error>"},
        {"mailto:someone@example.invalid", "mailto:someone@example.invalid", "<no error>"},
        {"saved.txt", "file://" + cwd + "/saved.txt", "<no error>"},
        // A drive letter is a file name, not a scheme: looked up, not handed on.
        {"C:notes.txt", "",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file."},
        {"readme.txt", "file://" + cwd + "/assets/readme.txt", "<no error>"},
        {"C:/games/absent.txt", "",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file."},
        {"absent.txt", "",
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file."},
        {"FiLe:/etc/hostname", "", "file URI protocol not support."},
        {"file:///etc/hostname", "", "file URI protocol not support."},
    };
    for (const auto& c : cases)
    {
        // Clears the record so that each row sees its own opening alone. Before the first opening
        // there is no such file, and the failed call does no harm.
        unlink(m_record.c_str());
        const std::string error = ErrorOf(Builtin("url_open"), {Arg(c.text)});
        // Looks for the expected words inside the message, so that text around them does not
        // matter. The rows without an error rely on ErrorOf answering "<no error>".
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        // The line break is the one echo adds. For a refusal the record must be empty, which
        // proves that the opener was not started in addition to the error.
        EXPECT_EQ(Opened(), c.opened.empty() ? "" : c.opened + "\n") << c.text;
    }
}

TEST_F(UrlOpen, TheExtendedFormsTakeOnlyTheFirstArgument)
{
    // The extended form accepts surplus arguments but still needs the first. The plain form is
    // stricter: two lines below, a second argument is an error there.
    EXPECT_NE(ErrorOf(Builtin("url_open_ext"), {}).find("Illegal argument count"), std::string::npos);
    EXPECT_NE(ErrorOf(Builtin("url_open"), {Arg(5.0)}).find("Illegal argument type"), std::string::npos);
    EXPECT_NE(ErrorOf(Builtin("url_open"), {Arg("a:b"), Arg("c")}).find("Illegal argument count"), std::string::npos);
    EXPECT_EQ(Call(Builtin("url_open_ext"), {Arg("https://one.invalid/"), Arg("_blank")}).real, 0.0);
    // Reading the record here also waits for the first opener, so the second one starts later and
    // the order of the two lines is fixed.
    EXPECT_EQ(Opened(), "https://one.invalid/\n");
    EXPECT_EQ(Call(Builtin("url_open_full"), {Arg("https://two.invalid/"), Arg("_blank"), Arg("x")}).real, 0.0);
    // The record was not cleared in between, so both addresses are expected, one line each,
    // without a trace of "_blank" or "x".
    EXPECT_EQ(Opened(), "https://one.invalid/\nhttps://two.invalid/\n");
}

TEST(XeloGui, SizeMaximiseAndFractionalOffsets)
{
    // The sizes are globals shared with other tests and are put back at the end.
    const int32_t appW = g_AppSurfaceWidth, appH = g_AppSurfaceHeight;
    const int clientW = g_ClientWidth, clientH = g_ClientHeight;
    // Unusual numbers, so that a width or height read back later cannot be mistaken for the
    // window's 800 by 600 or for the 640 by 480 set below.
    g_AppSurfaceWidth = 1234;
    g_AppSurfaceHeight = 567;
    g_ClientWidth = 800;
    g_ClientHeight = 600;
    // States that the room drawing has not kept a transform yet. The size given next must be
    // readable all the same.
    g_GUIReady = false;

    Call(Builtin("display_set_gui_size"), {Arg(640.0), Arg(480.0)});
    EXPECT_EQ(Call(Builtin("display_get_gui_width"), {}).real, 640.0);
    EXPECT_EQ(Call(Builtin("display_get_gui_height"), {}).real, 480.0);

    // The pair -1, -1 counts as no scale and becomes 1, 1, but a -1 next to another value is kept
    // as a real factor. A lone first argument leaves the vertical scale at 1. Offsets stay at the
    // unset marker until they are given.
    const struct
    {
        std::vector<Arg> args;
        float sx, sy, ox, oy;
    } cases[] = {
        {{}, 1.0f, 1.0f, kGUIOffsetUnset, kGUIOffsetUnset},
        {{Arg(-1.0), Arg(-1.0)}, 1.0f, 1.0f, kGUIOffsetUnset, kGUIOffsetUnset},
        {{Arg(-1.0), Arg(2.0)}, -1.0f, 2.0f, kGUIOffsetUnset, kGUIOffsetUnset},
        {{Arg(3.0)}, 3.0f, 1.0f, kGUIOffsetUnset, kGUIOffsetUnset},
        {{Arg(2.0), Arg(3.0), Arg(10.5), Arg(-4.25)}, 2.0f, 3.0f, 10.5f, -4.25f},
    };
    for (const auto& c : cases)
    {
        Call(Builtin("display_set_gui_maximise"), c.args);
        EXPECT_TRUE(g_GUIMaximise);
        EXPECT_EQ(g_GUIMaximiseScaleX, c.sx) << c.args.size();
        EXPECT_EQ(g_GUIMaximiseScaleY, c.sy) << c.args.size();
        EXPECT_EQ(g_GUIMaximiseOffsetX, c.ox) << c.args.size();
        EXPECT_EQ(g_GUIMaximiseOffsetY, c.oy) << c.args.size();
        // Maximising replaces the size set before: the getters now answer with the application
        // surface's 1234 by 567, whatever the scale is, and no longer with 640 by 480.
        EXPECT_EQ(Call(Builtin("display_get_gui_width"), {}).real, 1234.0) << "the surface's width";
        EXPECT_EQ(Call(Builtin("display_get_gui_height"), {}).real, 567.0);
    }
    // The fractional offset reaches the transform whole.
    float view[16], inverse[16], sx, sy, ox, oy;
    // Works on what the last row left behind, so that row must stay last. Half of the 800 by 600
    // window is taken off the offsets: 10.5 - 400 = -389.5 and -4.25 - 300 = -304.25. An offset
    // cut to an integer would show here.
    Room_ComputeGUITransform(view, inverse, &sx, &sy, &ox, &oy);
    EXPECT_FLOAT_EQ(ox, 10.5f - 400.0f);
    EXPECT_FLOAT_EQ(oy, -4.25f - 300.0f);
    // An unset offset counts as 0.
    Call(Builtin("display_set_gui_maximise"), {Arg(1.0), Arg(1.0)});
    Room_ComputeGUITransform(view, inverse, &sx, &sy, &ox, &oy);
    // If the marker itself were used as a number, the result would be off by its value. With 0 in
    // its place exactly minus half the window's width remains.
    EXPECT_FLOAT_EQ(ox, -400.0f);

    // The reset has to undo both ways of setting the GUI: the explicit size goes back to -1, and
    // the maximise flag and its offset are cleared as well.
    Display_ResetGUI();
    EXPECT_EQ(g_GUIWidth, -1);
    EXPECT_FALSE(g_GUIMaximise);
    EXPECT_EQ(g_GUIMaximiseOffsetX, kGUIOffsetUnset);
    g_AppSurfaceWidth = appW;
    g_AppSurfaceHeight = appH;
    g_ClientWidth = clientW;
    g_ClientHeight = clientH;
}

TEST(XeloDevice, DevicesOutsideZeroToNineAnswerZeroOrNothing)
{
    // The raw coordinates answer 0 for a device outside the range, tried just above it with 10 and
    // just below it with -1.
    EXPECT_EQ(Call(Builtin("device_mouse_raw_x"), {Arg(10.0)}).real, 0.0);
    EXPECT_EQ(Call(Builtin("device_mouse_raw_y"), {Arg(-1.0)}).real, 0.0);
    // The GUI variants answer undefined instead, so a script can tell a wrong device from a
    // pointer at position 0.
    EXPECT_EQ(Call(Builtin("device_mouse_x_to_gui"), {Arg(10.0)}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(Builtin("device_mouse_y_to_gui"), {Arg(-1.0)}).kind, uint32_t(VALUE_UNDEFINED));
    // The counter-check with a valid device: without it, a routine that answers undefined for
    // everything would pass.
    EXPECT_EQ(Call(Builtin("device_mouse_x_to_gui"), {Arg(0.0)}).kind, uint32_t(VALUE_REAL));
}

TEST(XeloAnalytics, PairsAreStringThenNumberAndALoneLastArgumentIsIgnored)
{
    // Only this message counts as a refusal. The test looks for it in whatever ErrorOf returns, so
    // a call without any error is accepted by the same search.
    const std::string malformed = "malformed analytics parameter must be string, number pair";
    // The first argument is the event's name and the pairs begin after it. In the third row "j"
    // has no partner and is dropped. The last row has a good first pair and is still refused,
    // because its second pair starts with a number: the check must cover every pair.
    const struct
    {
        std::vector<Arg> args;
        bool accepted;
    } cases[] = {
        {{Arg("e")}, true},
        {{Arg("e"), Arg("k"), Arg(1.0)}, true},
        {{Arg("e"), Arg("k"), Arg(1.0), Arg("j")}, true},
        {{Arg("e"), Arg("k"), Arg(1.0), Arg("j"), Arg(2.0)}, true},
        {{Arg("e"), Arg(1.0), Arg("k")}, false},
        {{Arg("e"), Arg("k"), Arg("v")}, false},
        {{Arg("e"), Arg("k"), Arg(1.0), Arg(2.0), Arg(3.0)}, false},
    };
    for (const auto& c : cases)
    {
        const std::string error = ErrorOf(Builtin("analytics_event_ext"), c.args);
        // Compares two truth values: whether the message is absent and whether the row should be
        // accepted. This catches a wrong refusal as well as a missing one.
        EXPECT_EQ(error.find(malformed) == std::string::npos, c.accepted) << c.args.size() << ": " << error;
    }
}

TEST(XeloPause, PausedExactlyInTheFrameAfterTheFocusWasLost)
{
    kit::QuietConsole quiet;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    // Sets the state just after the focus was lost: not paused yet, with the loss noted once. The
    // flag is not raised again during the three frames.
    g_OSPaused = false;
    g_LostFocus = true;
    std::vector<double> frames;
    for (int i = 0; i < 3; ++i)
    {
        // The update comes before the question in each round, as the paused state is worked out
        // once per frame from the noted loss.
        PauseEvent_Update();
        frames.push_back(Call(Builtin("os_is_paused"), {}).real);
    }
    g_ReleaseConsole = saved;
    // The first update turns the loss into a pause, the second ends it, and the third confirms
    // that it does not come back.
    EXPECT_EQ(frames, (std::vector<double>{1, 0, 0}));
    // The update must have used up the note, otherwise every later frame would count as paused.
    EXPECT_FALSE(g_LostFocus);
}
} // namespace

namespace
{
TEST(XeloLinuxBodies, TheWindowHandleIsThePointerOfTheXWindowAndTheClipboardDoesNothing)
{
    const unsigned long saved = g_XWindow;
    // A made-up window number that is never handed to the X server here. In decimal it is 44040197
    // (2 x 16777216 + 10 x 1048576 + 5), which is the number expected in the log.
    g_XWindow = 0x2A00005ul;
    kit::CaptureConsole log;
    tagIConsole* console = g_ReleaseConsole;
    g_ReleaseConsole = &log;
    const fnkit::Result handle = Call(F_WindowHandle, {});
    g_ReleaseConsole = console;
    // Restored right after the call, before the checks, so that the invented number is in place
    // for as short a time as possible.
    g_XWindow = saved;
    // The handle is returned as a pointer value and not as a real, so scripts see it as "ptr". Its
    // bits are read back through the 64-bit integer member.
    EXPECT_EQ(handle.kind, uint32_t(VALUE_PTR));
    EXPECT_EQ(uint64_t(handle.i64), 0x2A00005ull);
    EXPECT_EQ(log.text, "Window is 44040197\n");
    // The routine accepts its argument and leaves the result undefined, so a script gets no sign
    // of success or failure.
    EXPECT_EQ(Call(F_PlatformNothing, {Arg("copied")}).kind, uint32_t(VALUE_UNDEFINED));
}
} // namespace

// The file search's own routines (registered by the file group).
void F_FileFindFirst(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes no search handle from the script: the test below calls it with no arguments and gets the
// next name of the search begun last. An empty name marks the end.
void F_FileFindNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FileFindClose(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

namespace
{
// The found names are converted from the code set LANG names after its "."; without one, from UTF-8.
TEST_F(InTempDir, FoundNamesComeFromTheCodeSetThatLangNames)
{
    // The same kind of name in two encodings: the two bytes C3 A9 are one character in UTF-8,
    // while the single byte EF followed by "v" is not valid UTF-8 and makes sense only as Latin-1.
    ASSERT_TRUE(WriteFile("caf\xC3\xA9.txt", "utf-8 name"));
    ASSERT_TRUE(WriteFile("na\xEFve.txt", "latin-1 name"));
    const char* lang = getenv("LANG");
    // Copied into a string because the loop changes LANG, after which the pointer from getenv may
    // no longer be valid.
    const std::string saved = lang != nullptr ? lang : "";
    // Without a code set both names come through byte for byte, even the one that is not valid
    // UTF-8. With ISO-8859-1 every byte is a character of its own: C3 becomes C3 83, A9 becomes C2
    // A9, and EF becomes C3 AF.
    const struct
    {
        const char* lang;
        std::vector<std::string> names;
    } cases[] = {
        {"en_US", {"caf\xC3\xA9.txt", "na\xEFve.txt"}},
        {"de_DE.ISO-8859-1", {"caf\xC3\x83\xC2\xA9.txt", "na\xC3\xAFve.txt"}},
    };
    for (const auto& c : cases)
    {
        // Set before the search starts, so that the first name found is already converted under
        // this row's setting.
        setenv("LANG", c.lang, 1);
        std::vector<std::string> found;
        // The search runs until an empty name comes back. The names are collected in the order
        // they are delivered, and the comparison below includes that order.
        for (std::string name = Call(F_FileFindFirst, {Arg("*.txt"), Arg(0.0)}).text; !name.empty();
             name = Call(F_FileFindNext, {}).text)
            found.push_back(name);
        // Ends this search before the next row starts a new one under another code set.
        Call(F_FileFindClose, {});
        EXPECT_EQ(found, c.names) << c.lang;
    }
    // The null pointer itself is still a valid test after the loop: it tells whether LANG existed,
    // and so whether to restore it or remove it.
    lang != nullptr ? setenv("LANG", saved.c_str(), 1) : unsetenv("LANG");
}
} // namespace

namespace
{
TEST(XeloGui, WindowPointsMapThroughTheTransformTheRoomDrawingKeeps)
{
    const int clientW = g_ClientWidth, clientH = g_ClientHeight;
    const bool inUse = g_AppSurfaceInUse;
    float matrix[16];
    // The whole matrix is saved because applying the transform below replaces the one that window
    // points are mapped through.
    memcpy(matrix, g_GUIMatrix, sizeof matrix);
    g_ClientWidth = 800;
    g_ClientHeight = 600;
    // The mapping is to be worked out from the window's 800 by 600 alone, without an application
    // surface in between.
    g_AppSurfaceInUse = false;
    g_GUIReady = false;

    Call(Builtin("display_set_gui_size"), {Arg(400.0), Arg(300.0)});
    // Computes the transform from the size just given and keeps it. The next check confirms that
    // this step, and not the setting of the size, marks the GUI as ready.
    Room_ApplyGUITransform();
    EXPECT_TRUE(g_GUIReady);
    // A GUI of 400 by 300 in a window of 800 by 600 halves both coordinates. The point (1, 3)
    // becomes (0.5, 1.5), which shows that fractions are kept.
    const struct
    {
        float x, y, gx, gy;
    } half[] = {{0, 0, 0, 0}, {800, 600, 400, 300}, {100, 50, 50, 25}, {1, 3, 0.5f, 1.5f}};
    for (const auto& p : half)
    {
        // Both start at -1, a value no row expects, so an output that was never written is noticed
        // even for the point (0, 0).
        float gx = -1, gy = -1;
        Display_WindowToGui(p.x, p.y, &gx, &gy);
        EXPECT_FLOAT_EQ(gx, p.gx) << p.x;
        EXPECT_FLOAT_EQ(gy, p.gy) << p.y;
    }
    // Once the room drawing has a transform, a new size applies at once.
    Call(Builtin("display_set_gui_size"), {Arg(1600.0), Arg(1200.0)});
    float gx = -1, gy = -1;
    // The GUI is now twice the window's size, so (100, 50) becomes (200, 100).
    // Room_ApplyGUITransform is not called again: the new size has to update the kept matrix by
    // itself, or the old halving would still give (50, 25).
    Display_WindowToGui(100, 50, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, 200.0f);
    EXPECT_FLOAT_EQ(gy, 100.0f);

    // The reset goes first and the saved matrix is copied back after it, so whatever the reset
    // does to the matrix, the earlier contents are what remains.
    Display_ResetGUI();
    memcpy(g_GUIMatrix, matrix, sizeof matrix);
    g_ClientWidth = clientW;
    g_ClientHeight = clientH;
    g_AppSurfaceInUse = inUse;
}
} // namespace
