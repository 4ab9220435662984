// The atlas pages of a skeleton sprite, as texture groups ask for them.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_TextureGroups.h"

int32_t SkeletonSprite_AtlasPageCount(const CSkeletonSprite* skeleton)
{
    return skeleton != nullptr ? skeleton->GetAtlasPageCount() : 0;
}

int32_t SkeletonSprite_AtlasPageTexture(const CSkeletonSprite* skeleton, int32_t page)
{
    return skeleton != nullptr ? skeleton->GetAtlasPageTexture(page) : -1;
}

