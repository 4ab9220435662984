// The built-ins of the resource group for scripts, paths, timelines, objects, rooms, assets by
// name, sequences, animation curves, effects and tags, for the registration table.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

// The declaration is enough here, as the signatures only use pointers to it.
class CInstance;

// Used for the declarations below and also to open the definitions, so the signature is written
// once and must fit the TRoutine pointers of the registration table. The parameter names are part
// of the macro: a body uses result, argc and args without declaring them, and renaming one here
// breaks those bodies.
#define RESOURCE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// The delete built-ins of paths, timelines and objects: 1 when deleted, 0 and the error when the
// index names none.
void Resource_DeleteByIndex(RValue& result, RValue* args, bool (*exists)(int32_t), bool (*remove)(int32_t),
                            const char* missing);

// Scripts and assets (Function_ResourceScript.cpp).
RESOURCE_BUILTIN(F_ScriptExists);
RESOURCE_BUILTIN(F_ScriptGetName);
// This routine and the next are registered with -1 as their count, so argc is what tells them how
// many arguments there are.
RESOURCE_BUILTIN(F_ScriptExecute);
RESOURCE_BUILTIN(F_ScriptExecuteExt);
RESOURCE_BUILTIN(F_AssetGetIndex);
RESOURCE_BUILTIN(F_AssetGetType);
// Registered with 2 arguments and the ext form with 3; the table describes both as doing nothing
// here.
RESOURCE_BUILTIN(F_SpriteSetCacheSize);
RESOURCE_BUILTIN(F_SpriteSetCacheSizeExt);
RESOURCE_BUILTIN(F_SpriteGetTpe);

// Paths and timelines (Function_ResourcePath.cpp).
RESOURCE_BUILTIN(F_PathExists);
RESOURCE_BUILTIN(F_PathGetName);
RESOURCE_BUILTIN(F_PathGetLength);
RESOURCE_BUILTIN(F_PathGetKind);
RESOURCE_BUILTIN(F_PathGetClosed);
RESOURCE_BUILTIN(F_PathGetPrecision);
RESOURCE_BUILTIN(F_PathGetNumber);
RESOURCE_BUILTIN(F_PathGetPointX);
RESOURCE_BUILTIN(F_PathGetPointY);
RESOURCE_BUILTIN(F_PathGetPointSpeed);
RESOURCE_BUILTIN(F_PathGetX);
RESOURCE_BUILTIN(F_PathGetY);
RESOURCE_BUILTIN(F_PathGetSpeed);
RESOURCE_BUILTIN(F_PathSetKind);
RESOURCE_BUILTIN(F_PathSetClosed);
RESOURCE_BUILTIN(F_PathSetPrecision);
RESOURCE_BUILTIN(F_PathAdd);
RESOURCE_BUILTIN(F_PathDuplicate);
RESOURCE_BUILTIN(F_PathAssign);
RESOURCE_BUILTIN(F_PathAppend);
// Shares its argument layout with the timeline and object deletes: the index is the first and only
// argument, which is where Resource_DeleteByIndex reads it.
RESOURCE_BUILTIN(F_PathDelete);
RESOURCE_BUILTIN(F_PathAddPoint);
// Inserting and changing a point take five arguments, one more than adding one.
RESOURCE_BUILTIN(F_PathInsertPoint);
RESOURCE_BUILTIN(F_PathChangePoint);
RESOURCE_BUILTIN(F_PathDeletePoint);
RESOURCE_BUILTIN(F_PathClearPoints);
RESOURCE_BUILTIN(F_PathReverse);
RESOURCE_BUILTIN(F_PathMirror);
RESOURCE_BUILTIN(F_PathFlip);
RESOURCE_BUILTIN(F_PathRotate);
RESOURCE_BUILTIN(F_PathRescale);
RESOURCE_BUILTIN(F_PathShift);
RESOURCE_BUILTIN(F_TimelineExists);
RESOURCE_BUILTIN(F_TimelineGetName);
RESOURCE_BUILTIN(F_TimelineAdd);
RESOURCE_BUILTIN(F_TimelineDelete);
RESOURCE_BUILTIN(F_TimelineMomentClear);
RESOURCE_BUILTIN(F_TimelineClear);
RESOURCE_BUILTIN(F_TimelineSize);
RESOURCE_BUILTIN(F_TimelineMaxMoment);
RESOURCE_BUILTIN(F_TimelineMomentAdd);
RESOURCE_BUILTIN(F_TimelineMomentAddScript);

// Objects and rooms (Function_ResourceObject.cpp).
RESOURCE_BUILTIN(F_ObjectExists);
RESOURCE_BUILTIN(F_ObjectGetName);
RESOURCE_BUILTIN(F_ObjectGetSprite);
RESOURCE_BUILTIN(F_ObjectGetSolid);
RESOURCE_BUILTIN(F_ObjectGetVisible);
RESOURCE_BUILTIN(F_ObjectGetPersistent);
RESOURCE_BUILTIN(F_ObjectGetMask);
RESOURCE_BUILTIN(F_ObjectGetParent);
RESOURCE_BUILTIN(F_ObjectGetPhysics);
RESOURCE_BUILTIN(F_ObjectIsAncestor);
RESOURCE_BUILTIN(F_ObjectSetSprite);
RESOURCE_BUILTIN(F_ObjectSetSolid);
RESOURCE_BUILTIN(F_ObjectSetVisible);
RESOURCE_BUILTIN(F_ObjectSetPersistent);
RESOURCE_BUILTIN(F_ObjectSetMask);
RESOURCE_BUILTIN(F_ObjectSetParent);
RESOURCE_BUILTIN(F_ObjectAdd);
RESOURCE_BUILTIN(F_ObjectDelete);
RESOURCE_BUILTIN(F_ObjectEventClear);
RESOURCE_BUILTIN(F_ObjectEventAdd);
RESOURCE_BUILTIN(F_RoomExists);
RESOURCE_BUILTIN(F_RoomGetName);
RESOURCE_BUILTIN(F_RoomSetWidth);
RESOURCE_BUILTIN(F_RoomSetHeight);
RESOURCE_BUILTIN(F_RoomSetCaption);
RESOURCE_BUILTIN(F_RoomSetPersistent);
// One routine stands behind both the colour and the color spelling, so a change to it reaches both
// names.
RESOURCE_BUILTIN(F_RoomSetBackgroundColour);
// The viewport and camera routines of rooms are registered only for data version 2 or later.
RESOURCE_BUILTIN(F_RoomSetViewport);
RESOURCE_BUILTIN(F_RoomGetViewport);
// Unlike its neighbours, registered in every game, so it cannot count on the viewport and camera
// built-ins being there for scripts.
RESOURCE_BUILTIN(F_RoomSetViewEnabled);
RESOURCE_BUILTIN(F_RoomGetCamera);
RESOURCE_BUILTIN(F_RoomSetCamera);
RESOURCE_BUILTIN(F_RoomAdd);
RESOURCE_BUILTIN(F_RoomDuplicate);
RESOURCE_BUILTIN(F_RoomAssign);
RESOURCE_BUILTIN(F_RoomInstanceAdd);
RESOURCE_BUILTIN(F_RoomInstanceClear);

// Sequences, their tracks and the constructors by type (Function_ResourceSequence.cpp).
RESOURCE_BUILTIN(F_SequenceLength);
RESOURCE_BUILTIN(F_SequenceFps);
RESOURCE_BUILTIN(F_SequenceLoopmode);
RESOURCE_BUILTIN(F_SequenceName);
RESOURCE_BUILTIN(F_SequenceGetLength);
RESOURCE_BUILTIN(F_SequenceGetFps);
RESOURCE_BUILTIN(F_SequenceGetLoopmode);
RESOURCE_BUILTIN(F_SequenceGetName);
RESOURCE_BUILTIN(F_SequenceGetTracks);
RESOURCE_BUILTIN(F_SequenceGetObjects);
RESOURCE_BUILTIN(F_SequenceCreate);
RESOURCE_BUILTIN(F_SequenceDestroy);
RESOURCE_BUILTIN(F_SequenceGet);
RESOURCE_BUILTIN(F_SequenceExists);
RESOURCE_BUILTIN(F_SequenceInstanceOverrideObject);
RESOURCE_BUILTIN(F_SequenceTrackGetName);
RESOURCE_BUILTIN(F_SequenceTrackGetType);
RESOURCE_BUILTIN(F_SequenceTrackGetAnimcurves);
RESOURCE_BUILTIN(F_SequenceTrackGetNumkeyframes);
RESOURCE_BUILTIN(F_SequenceTrackGetKeyframe);
RESOURCE_BUILTIN(F_SequenceTrackGetTracks);
// These three constructors take one argument, while those for curve channels and points take none.
RESOURCE_BUILTIN(F_SequenceKeyframeNew);
RESOURCE_BUILTIN(F_SequenceKeyframedataNew);
RESOURCE_BUILTIN(F_SequenceTrackNew);

// Animation curves (Function_ResourceCurve.cpp).
RESOURCE_BUILTIN(F_AnimcurveGet);
RESOURCE_BUILTIN(F_AnimcurveGetChannel);
RESOURCE_BUILTIN(F_AnimcurveGetChannelIndex);
RESOURCE_BUILTIN(F_AnimcurveChannelEvaluate);
// Registered with no arguments, like the channel and point constructors, so the bodies must not
// read args.
RESOURCE_BUILTIN(F_AnimcurveCreate);
RESOURCE_BUILTIN(F_AnimcurveDestroy);
RESOURCE_BUILTIN(F_AnimcurveExists);
RESOURCE_BUILTIN(F_AnimcurveChannelNew);
RESOURCE_BUILTIN(F_AnimcurvePointNew);

// Asset tags (Function_ResourceTags.cpp).
RESOURCE_BUILTIN(F_TagGetAssetIds);
// Takes one argument where tag_get_asset_ids takes two.
RESOURCE_BUILTIN(F_TagGetAssets);
RESOURCE_BUILTIN(F_AssetGetTags);
RESOURCE_BUILTIN(F_AssetAddTags);
RESOURCE_BUILTIN(F_AssetRemoveTags);
RESOURCE_BUILTIN(F_AssetHasAnyTag);
RESOURCE_BUILTIN(F_AssetHasTags);
// Takes the asset alone, while adding, removing and testing tags take two arguments. All the tag
// routines are registered in every game, unlike the sequences, curves and effects.
RESOURCE_BUILTIN(F_AssetClearTags);

// Effects and layer effects (Function_Effects.cpp).
RESOURCE_BUILTIN(F_FxCreate);
RESOURCE_BUILTIN(F_FxGetName);
RESOURCE_BUILTIN(F_FxGetParameterNames);
RESOURCE_BUILTIN(F_FxGetParameter);
RESOURCE_BUILTIN(F_FxGetParameters);
RESOURCE_BUILTIN(F_FxGetSingleLayer);
// The only effect routine registered with -1; the others have a fixed count.
RESOURCE_BUILTIN(F_FxSetParameter);
RESOURCE_BUILTIN(F_FxSetParameters);
RESOURCE_BUILTIN(F_FxSetSingleLayer);
// The layer routines from here on are registered with the resource group, under the same data
// version condition as the effects themselves.
RESOURCE_BUILTIN(F_LayerSetFx);
RESOURCE_BUILTIN(F_LayerGetFx);
RESOURCE_BUILTIN(F_LayerClearFx);
RESOURCE_BUILTIN(F_LayerEnableFx);
RESOURCE_BUILTIN(F_LayerFxIsEnabled);
