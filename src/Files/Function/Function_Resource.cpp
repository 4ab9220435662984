/*
 * Puts the asset built-ins into the registry and holds the shared body of the delete built-ins.
 * Resources_RegisterBuiltins lets the sprite and font groups add their rows first, then walks one
 * constant table and hands on each row that the game's data version admits. g_IsDataVersion2 is
 * read during that walk, so it must be set beforehand. Resource_DeleteByIndex takes no part in
 * registration: a delete routine passes it an exists and a remove function, and it turns their
 * answers into a script result and, for a missing asset, an error.
 */
#include "Files/Function/Function_Resource.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_ResourceBuiltins.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// A row of the resource table; some rows exist only in games of data version 2 or later.
struct ResourceRow
{
    // The name scripts call. Two names may share a routine, as room_set_background_colour and
    // room_set_background_color do.
    const char* name;
    // Every routine here has the same signature, so the compiler accepts a row that pairs a name
    // with the wrong one; check the pairing by eye.
    TRoutine function;
    // Handed to the registry unchanged and not checked against the routine. script_execute,
    // script_execute_ext and fx_set_parameter carry -1 in place of a fixed count. Several
    // animation curve routines test argc again themselves, so a changed count has to be changed
    // there too.
    int32_t argCount;
    // Looked at only while registering. It is set on 51 rows: the viewport and camera calls of
    // rooms, and all of the sequences, animation curves and effects. An older game therefore gets
    // the other 93.
    bool dataVersion2Only;
};

// In registration order, after the sprite and font rows: FUNC links calls by name, but the
// debugger's name table and script_execute by index follow it.
const ResourceRow kResourceRows[] = {
    // Scripts.
    {"script_exists", F_ScriptExists, 1, false},
    {"script_get_name", F_ScriptGetName, 1, false},
    {"script_execute", F_ScriptExecute, -1, false},
    {"script_execute_ext", F_ScriptExecuteExt, -1, false},
    // Paths.
    {"path_exists", F_PathExists, 1, false},
    {"path_get_name", F_PathGetName, 1, false},
    {"path_get_length", F_PathGetLength, 1, false},
    {"path_get_kind", F_PathGetKind, 1, false},
    {"path_get_closed", F_PathGetClosed, 1, false},
    {"path_get_precision", F_PathGetPrecision, 1, false},
    {"path_get_number", F_PathGetNumber, 1, false},
    {"path_get_point_x", F_PathGetPointX, 2, false},
    {"path_get_point_y", F_PathGetPointY, 2, false},
    {"path_get_point_speed", F_PathGetPointSpeed, 2, false},
    {"path_get_x", F_PathGetX, 2, false},
    {"path_get_y", F_PathGetY, 2, false},
    {"path_get_speed", F_PathGetSpeed, 2, false},
    {"path_set_kind", F_PathSetKind, 2, false},
    {"path_set_closed", F_PathSetClosed, 2, false},
    {"path_set_precision", F_PathSetPrecision, 2, false},
    {"path_add", F_PathAdd, 0, false},
    {"path_duplicate", F_PathDuplicate, 1, false},
    {"path_assign", F_PathAssign, 2, false},
    {"path_append", F_PathAppend, 2, false},
    {"path_delete", F_PathDelete, 1, false},
    {"path_add_point", F_PathAddPoint, 4, false},
    {"path_insert_point", F_PathInsertPoint, 5, false},
    {"path_change_point", F_PathChangePoint, 5, false},
    {"path_delete_point", F_PathDeletePoint, 2, false},
    {"path_clear_points", F_PathClearPoints, 1, false},
    {"path_reverse", F_PathReverse, 1, false},
    {"path_mirror", F_PathMirror, 1, false},
    {"path_flip", F_PathFlip, 1, false},
    {"path_rotate", F_PathRotate, 2, false},
    {"path_rescale", F_PathRescale, 3, false},
    {"path_shift", F_PathShift, 3, false},
    // Timelines.
    {"timeline_exists", F_TimelineExists, 1, false},
    {"timeline_get_name", F_TimelineGetName, 1, false},
    {"timeline_add", F_TimelineAdd, 0, false},
    {"timeline_delete", F_TimelineDelete, 1, false},
    {"timeline_moment_clear", F_TimelineMomentClear, 2, false},
    {"timeline_clear", F_TimelineClear, 1, false},
    {"timeline_size", F_TimelineSize, 1, false},
    {"timeline_max_moment", F_TimelineMaxMoment, 1, false},
    {"timeline_moment_add", F_TimelineMomentAdd, 3, false},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3, false},
    // Objects.
    {"object_exists", F_ObjectExists, 1, false},
    {"object_get_name", F_ObjectGetName, 1, false},
    {"object_get_sprite", F_ObjectGetSprite, 1, false},
    {"object_get_solid", F_ObjectGetSolid, 1, false},
    {"object_get_visible", F_ObjectGetVisible, 1, false},
    {"object_get_persistent", F_ObjectGetPersistent, 1, false},
    {"object_get_mask", F_ObjectGetMask, 1, false},
    {"object_get_parent", F_ObjectGetParent, 1, false},
    {"object_get_physics", F_ObjectGetPhysics, 1, false},
    {"object_is_ancestor", F_ObjectIsAncestor, 2, false},
    {"object_set_sprite", F_ObjectSetSprite, 2, false},
    {"object_set_solid", F_ObjectSetSolid, 2, false},
    {"object_set_visible", F_ObjectSetVisible, 2, false},
    {"object_set_persistent", F_ObjectSetPersistent, 2, false},
    {"object_set_mask", F_ObjectSetMask, 2, false},
    {"object_set_parent", F_ObjectSetParent, 2, false},
    {"object_add", F_ObjectAdd, 0, false},
    {"object_delete", F_ObjectDelete, 1, false},
    {"object_event_clear", F_ObjectEventClear, 3, false},
    {"object_event_add", F_ObjectEventAdd, 4, false},
    // Rooms.
    {"room_exists", F_RoomExists, 1, false},
    {"room_get_name", F_RoomGetName, 1, false},
    {"room_set_width", F_RoomSetWidth, 2, false},
    {"room_set_height", F_RoomSetHeight, 2, false},
    {"room_set_caption", F_RoomSetCaption, 2, false},
    {"room_set_persistent", F_RoomSetPersistent, 2, false},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3, false},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3, false},
    {"room_set_viewport", F_RoomSetViewport, 7, true},
    {"room_get_viewport", F_RoomGetViewport, 2, true},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2, false},
    {"room_get_camera", F_RoomGetCamera, 2, true},
    {"room_set_camera", F_RoomSetCamera, 3, true},
    {"room_add", F_RoomAdd, 0, false},
    {"room_duplicate", F_RoomDuplicate, 1, false},
    {"room_assign", F_RoomAssign, 2, false},
    {"room_instance_add", F_RoomInstanceAdd, 4, false},
    {"room_instance_clear", F_RoomInstanceClear, 1, false},
    // Assets by name, and the sprite caches that do nothing here.
    {"asset_get_index", F_AssetGetIndex, 1, false},
    {"asset_get_type", F_AssetGetType, 1, false},
    {"sprite_set_cache_size", F_SpriteSetCacheSize, 2, false},
    {"sprite_set_cache_size_ext", F_SpriteSetCacheSizeExt, 3, false},
    {"sprite_get_tpe", F_SpriteGetTpe, 2, false},
    // Sequences, their tracks, animation curves and the constructors by type.
    {"sequence_length", F_SequenceLength, 2, true},
    {"sequence_fps", F_SequenceFps, 2, true},
    {"sequence_loopmode", F_SequenceLoopmode, 2, true},
    {"sequence_name", F_SequenceName, 2, true},
    {"sequence_get_length", F_SequenceGetLength, 1, true},
    {"sequence_get_fps", F_SequenceGetFps, 1, true},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1, true},
    {"sequence_get_name", F_SequenceGetName, 1, true},
    {"sequence_get_tracks", F_SequenceGetTracks, 1, true},
    {"sequence_get_objects", F_SequenceGetObjects, 1, true},
    {"sequence_create", F_SequenceCreate, 0, true},
    {"sequence_destroy", F_SequenceDestroy, 1, true},
    {"sequence_get", F_SequenceGet, 1, true},
    {"sequence_exists", F_SequenceExists, 1, true},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3, true},
    {"sequence_track_get_name", F_SequenceTrackGetName, 1, true},
    {"sequence_track_get_type", F_SequenceTrackGetType, 1, true},
    {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1, true},
    {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1, true},
    {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2, true},
    {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1, true},
    {"animcurve_get", F_AnimcurveGet, 1, true},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2, true},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2, true},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2, true},
    {"animcurve_create", F_AnimcurveCreate, 0, true},
    {"animcurve_destroy", F_AnimcurveDestroy, 1, true},
    {"animcurve_exists", F_AnimcurveExists, 1, true},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0, true},
    {"animcurve_point_new", F_AnimcurvePointNew, 0, true},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1, true},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1, true},
    {"sequence_track_new", F_SequenceTrackNew, 1, true},
    // Effects and layer effects.
    {"fx_create", F_FxCreate, 1, true},
    {"fx_get_name", F_FxGetName, 1, true},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1, true},
    {"fx_get_parameter", F_FxGetParameter, 2, true},
    {"fx_get_parameters", F_FxGetParameters, 1, true},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1, true},
    {"fx_set_parameter", F_FxSetParameter, -1, true},
    {"fx_set_parameters", F_FxSetParameters, 2, true},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2, true},
    {"layer_set_fx", F_LayerSetFx, 2, true},
    {"layer_get_fx", F_LayerGetFx, 1, true},
    {"layer_clear_fx", F_LayerClearFx, 1, true},
    {"layer_enable_fx", F_LayerEnableFx, 2, true},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1, true},
    // Asset tags, in every game.
    {"tag_get_asset_ids", F_TagGetAssetIds, 2, false},
    {"tag_get_assets", F_TagGetAssets, 1, false},
    {"asset_get_tags", F_AssetGetTags, 1, false},
    {"asset_add_tags", F_AssetAddTags, 2, false},
    {"asset_remove_tags", F_AssetRemoveTags, 2, false},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2, false},
    {"asset_has_tags", F_AssetHasTags, 2, false},
    {"asset_clear_tags", F_AssetClearTags, 1, false},
};
// Stops the build when a row is added or lost by accident, which would move the index of every row
// after it. The number covers the rows of both data versions. Two swapped rows still pass, so the
// order itself needs care.
static_assert(sizeof kResourceRows / sizeof kResourceRows[0] == 144, "the resource rows of this group");
} // namespace

// Works for any asset kind because the caller supplies both functions. There are three outcomes: a
// missing index gives 0 and the error, a successful removal gives 1, and an asset that exists but
// is not removed gives 0 with no error.
void Resource_DeleteByIndex(RValue& result, RValue* args, bool (*exists)(int32_t), bool (*remove)(int32_t),
                            const char* missing)
{
    // Converted once, so that the check and the removal act on the same index.
    const int32_t index = ArgToInt32(args, 0);
    // Asked before removing, so remove only ever receives an index that exists accepted; a failed
    // removal alone could not be told from a missing asset.
    if (!exists(index))
    {
        // Set ahead of the report, so the result already holds a number when the error is raised.
        SetRealValue(&result, 0.0);
        // The text goes through "%s" so that a percent sign in it is printed and not taken as a
        // format.
        ReportScriptError("%s", missing);
        return;
    }
    SetRealValue(&result, remove(index) ? 1.0 : 0.0);
}

// Call it after the data version has been read from the game. If the flag were set later, the rows
// of version 2 would be left out and scripts could not find those names.
void Resources_RegisterBuiltins()
{
    // Sprites, then fonts, then the table: swapping these calls changes the position of every
    // built-in that comes after them.
    Sprite_RegisterResourceBuiltins();
    Font_RegisterResourceBuiltins();
    // A skipped row leaves no gap, so positions differ between data versions.
    // room_set_view_enabled is the 77th row of the table, but the 75th one added in an older game,
    // because the two viewport rows before it are passed over.
    for (const ResourceRow& row : kResourceRows)
        if (!row.dataVersion2Only || g_IsDataVersion2)
            BuiltinRegistry_Add(row.name, row.function, row.argCount, 1);
}
