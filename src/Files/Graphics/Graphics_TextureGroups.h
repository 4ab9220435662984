// Texture groups ("TGIN"), the embedded images ("EMBI"), the texture debug log and the prefetch,
// flush and group built-ins.
#pragma once

#include <cstdint>

struct TexturePageEntry;
class CSkeletonSprite;

struct TextureGroup
{
    const char* name;
    int32_t textureCount; // chunk entries, then the skeleton pages appended at load
    int32_t chunkTextureCount;
    int32_t spriteCount, skeletonCount, fontCount, tilesetCount;
    int32_t* textureIds; // owned
    const uint8_t* sprites; // u32 lists in the data file
    const uint8_t* skeletons;
    const uint8_t* fonts;
    const uint8_t* tilesets;
};

struct EmbeddedImage
{
    const char* name;
    TexturePageEntry* entry;
};

bool TextureGroups_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
void TextureGroups_RemapIds();
void TextureGroups_Free();
int32_t TextureGroups_Count();
TextureGroup* TextureGroups_Get(int32_t index);
TextureGroup* TextureGroups_FindByName(const char* name);
TextureGroup* TextureGroups_FindByTexture(int32_t id);

bool EmbeddedImages_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
void EmbeddedImages_Free();
EmbeddedImage* EmbeddedImages_Find(const char* name, bool partial);

// The atlas pages of a skeleton sprite: their count and each page's texture id.
int32_t SkeletonSprite_AtlasPageCount(const CSkeletonSprite* skeleton);
int32_t SkeletonSprite_AtlasPageTexture(const CSkeletonSprite* skeleton, int32_t page);

// The resource rows: the sprite prefetch and flush rows, and the texture and group rows.
void TextureGroups_RegisterSpriteBuiltins();
void TextureGroups_RegisterTextureBuiltins();
