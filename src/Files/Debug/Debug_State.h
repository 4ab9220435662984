// The paused game's state for the tool: the instance record, the status block and the overview
// that the State and Instances queries send.
#pragma once

#include <cstdint>

#include "Files/Debug/Debug_Wire.h"

class CInstance;
struct VMExec;

// Flags of the status block (the State request's word).
constexpr int32_t DEBUG_STATUS_INSTANCES = 0x01;
constexpr int32_t DEBUG_STATUS_RENDER = 0x02;
constexpr int32_t DEBUG_STATUS_TEXTURES = 0x04;
constexpr int32_t DEBUG_STATUS_GLOBALS = 0x08;
constexpr int32_t DEBUG_STATUS_LOCALS = 0x10;
constexpr int32_t DEBUG_STATUS_SELF = 0x20;
constexpr int32_t DEBUG_STATUS_CALLSTACK = 0x40;

// Script frames of one context the call stack lists at most.
constexpr int32_t DEBUG_CALLSTACK_FRAMES_MAX = 100;

void Debug_WriteInstance(DebugWriter& w, CInstance* instance);
void Debug_WriteStatus(DebugWriter& w, int32_t flags);
void Debug_WriteOverview(DebugWriter& w, int32_t flags);
void Debug_WriteCallStack(DebugWriter& w, VMExec* innermost, bool include);
void Debug_WriteDSCounts(DebugWriter& w);
void Debug_WriteInstanceList(DebugWriter& w, bool include);
void Debug_WriteRenderState(DebugWriter& w, bool include);
void Debug_WriteTexturesAndSurfaces(DebugWriter& w, bool include);
// The pending error text, cleared once written; the empty text when none.
void Debug_WriteErrorText(DebugWriter& w);
