// The sprite table: every sprite by index and by name, filled from the "SPRT" chunk and grown by
// sprites made at run time; adding images as sprites from files and URLs.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Async.h"

class CSprite;

// The request record of an asynchronous add or replace, owned by its HTTP request.
struct SpriteAddRequest
{
    int32_t index;
    int32_t imageCount;
    int32_t xorig, yorig;
    uint32_t flags; // bit 0 precise, bit 1 remove background, bit 2 smooth edges, bit 3 preload
};

extern CSprite** g_Sprites;
extern char** g_SpriteNames;
extern int32_t g_SpriteCount;

bool Sprite_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
void Sprite_Free();
void Sprite_DeleteAll();
void Sprite_InitTextures();
bool Sprite_Exists(int32_t index);
CSprite* Sprite_Data(int32_t index);
const char* Sprite_GetName(int32_t index);
// The index of the sprite with exactly this name, -1 when none.
int32_t Sprite_Find(const char* name);
int32_t Sprite_Count();
int32_t Sprite_CreateEmpty();
SpriteAddRequest* Sprite_NewAddRequest(int32_t* outIndex, int32_t xorig, int32_t yorig, int32_t imageCount,
                                       uint32_t flags);
int32_t Sprite_Add(const char* name, int32_t imageCount, bool precise, bool removeBackground, bool smooth,
                   bool preload, int32_t xorig, int32_t yorig);
// Completion of an asynchronous add or replace: builds the event map ("filename", "id",
// "http_status", "status") into *outMap and answers the event number, 60.
int Sprite_AddCallback(HTTP_REQ_CONTEXT* request, void* user, int* outMap);
void Sprite_AddCallbackCleanup(HTTP_REQ_CONTEXT* request);
bool Sprite_Replace(int32_t index, const char* name, int32_t imageCount, bool precise, bool removeBackground,
                    bool smooth, bool preload, int32_t xorig, int32_t yorig);
bool Sprite_Delete(int32_t index);
// A copy of the sprite in a new slot; -1 when there is none to copy.
int32_t Sprite_Duplicate(int32_t index);
bool Sprite_Assign(int32_t destination, int32_t source);
// Frames for animation: a skeleton's first animation, else the frame count; 0 for no sprite.
int32_t Sprite_GetAnimatedFrameCount(int32_t index);
// The frame count of a skeleton sprite's first animation (the skeleton layer's).
int32_t Sprite_SkeletonFrameCount(const CSprite* sprite);
void Sprite_MarkInstancesDirty(int32_t index);

// Registers draw_self and the draw_sprite family.
void Sprite_RegisterDrawBuiltins();
