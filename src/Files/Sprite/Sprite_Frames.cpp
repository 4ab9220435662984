// Sprite frames made at run time from bitmaps, other sprites and their alpha.
#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

namespace
{
// Every frame has its own bitmap (a sprite without frames has nothing to lose).
bool HasFrameBitmaps(const CSprite* s)
{
    if (s->num_subimages <= 0) return true;
    // A list that is too short or has a gap counts as missing. Merge and SetAlphaFromSprite rely
    // on this when they use each frame's bitmap without a null test.
    if (s->bitmaps == nullptr || s->num_bitmaps < s->num_subimages) return false;
    for (int32_t i = 0; i < s->num_subimages; ++i)
        if (s->bitmaps[i] == nullptr) return false;
    return true;
}

// Resizes the pointer array and clears the new slots, so that deleting an unused slot does
// nothing. It starts clearing at num_bitmaps and leaves that count alone, so callers must raise it
// after the call, not before.
void GrowBitmaps(CSprite* s, int32_t count)
{
    s->bitmaps = static_cast<CBitmap32**>(MEM_REALLOC(s->bitmaps, uint64_t(count) * sizeof(CBitmap32*)));
    for (int32_t i = s->num_bitmaps; i < count; ++i)
        s->bitmaps[i] = nullptr;
}
} // namespace

// Returns a new bitmap that the caller stores and owns. keepAlpha chooses a 32-bit copy over a
// conversion.
CBitmap32* CSprite::FrameFrom(IBitmap* bitmap, bool transparentFlag, bool smoothFlag, bool keepAlpha) const
{
    CBitmap32* frame = new CBitmap32();
    if (keepAlpha)
        frame->CopyFromIBitmap32(bitmap, transparentFlag, smoothFlag);
    else
        frame->ConvertFromIBitmap(bitmap, transparentFlag, smoothFlag);
    return frame;
}

// Rebuilds what is derived from the frame bitmaps, so it must come after the counts and bitmaps
// are final. SetAlphaFromSprite and Assign run only the steps they need.
void CSprite::Refresh()
{
    CreateTextures();
    CreatePageEntries();
    ComputeBBox();
    BuildBitmapMasks();
}

void CSprite::SetFromBitmap(IBitmap* bitmap, bool precise, bool transparentFlag, bool smoothFlag, bool preloadFlag,
                            int32_t xorig, int32_t yorig, bool keepAlpha)
{
    // Free resets the sprite, so its name and index are carried across to keep its identity. With
    // a null bitmap the sprite ends up empty but still has both.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    if (bitmap == nullptr) return;
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
    num_subimages = 1;
    bbox_mode = 0;
    use_mask = precise;
    transparent = transparentFlag;
    smooth = smoothFlag;
    preload = preloadFlag;
    xoffset = xorig;
    yoffset = yorig;
    GrowBitmaps(this, 1);
    num_bitmaps = 1;
    bitmaps[0] = FrameFrom(bitmap, transparentFlag, smoothFlag, keepAlpha);
    Refresh();
}

void CSprite::AddFrameFromBitmap(IBitmap* bitmap, bool transparentFlag, bool smoothFlag, bool keepAlpha)
{
    if (bitmap == nullptr) return;
    // The first frame sets the sprite's size. Later frames are resized to it: adding a 64 by 64
    // bitmap to a 32 by 32 sprite stores a 32 by 32 frame.
    if (num_subimages <= 0)
    {
        width = bitmap->GetWidth();
        height = bitmap->GetHeight();
    }
    const int32_t last = num_subimages++;
    GrowBitmaps(this, num_subimages);
    num_bitmaps = std::max(num_bitmaps, num_subimages);
    // The slot can already hold a bitmap if the list was longer than the frame count, so it is
    // released before being replaced.
    delete bitmaps[last];
    bitmaps[last] = FrameFrom(bitmap, transparentFlag, smoothFlag, keepAlpha);
    FreeOwnedPageEntries();
    num_bitmaps = num_subimages;
    bitmaps[last]->Resize(width, height);
    Refresh();
}

// Appends copies of the source's frames and leaves the source as it was. Both sprites are checked
// before anything changes, so a refused merge has no effect.
void CSprite::Merge(CSprite* source)
{
    if (!HasFrameBitmaps(this))
    {
        ReportScriptError("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (!HasFrameBitmaps(source))
    {
        ReportScriptError("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    if (num_subimages <= 0)
    {
        width = source->width;
        height = source->height;
    }
    // With 3 frames of its own and 2 added, the copies go into slots 3 and 4 and the total is 5.
    const int32_t own = num_subimages, added = source->num_subimages;
    // Counted before growing: a sprite merged into itself reads its own first frames.
    const int32_t total = own + added;
    GrowBitmaps(this, total);
    num_bitmaps = std::max(num_bitmaps, total);
    for (int32_t i = 0; i < added; ++i)
    {
        // The copy is resized, not the source's bitmap. The array is read through source on each
        // pass because merging a sprite into itself has just reallocated it.
        CBitmap32* copy = new CBitmap32(*source->bitmaps[i]);
        copy->Resize(width, height);
        delete bitmaps[own + i];
        bitmaps[own + i] = copy;
    }
    num_subimages = total;
    num_bitmaps = total;
    // Frames read back from data-file pages keep no page table of their own once they grow.
    if (!owns_page_entries) FreeOwnedPageEntries();
    Refresh();
}

void CSprite::SetAlphaFromSprite(CSprite* source)
{
    // Besides having no alpha to give, an empty source would make the modulo below divide by zero.
    if (source->num_subimages <= 0) return;
    // True for a sprite whose page entries belong elsewhere. Such a sprite is refused even when it
    // has all its bitmaps.
    const auto unowned = [](const CSprite* s) { return s->page_entries != nullptr && !s->owns_page_entries; };
    if (unowned(this) || !HasFrameBitmaps(this))
    {
        ReportScriptError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (unowned(source) || !HasFrameBitmaps(source))
    {
        ReportScriptError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // A shorter source is repeated: 5 frames taking alpha from 2 use source frames 0, 1, 0, 1, 0.
    for (int32_t i = 0; i < num_subimages; ++i)
        bitmaps[i]->ApplyAlphaFrom(*source->bitmaps[i % source->num_subimages]);
    // The bounding box and collision masks are left as they were; only what is drawn changes.
    CreateTextures();
    CreatePageEntries();
}

// Makes this sprite a copy of a bitmap sprite; its name and index are not taken over. Other sprite
// types are ignored before Free runs, so the old content survives.
void CSprite::Assign(const CSprite* source)
{
    // Assigning a sprite to itself would free what it copies from.
    if (source == nullptr || source == this || source->type != SPRITE_BITMAP) return;
    Free();
    width = source->width;
    height = source->height;
    bbox_left = source->bbox_left;
    bbox_top = source->bbox_top;
    bbox_right = source->bbox_right;
    bbox_bottom = source->bbox_bottom;
    transparent = source->transparent;
    smooth = source->smooth;
    preload = source->preload;
    bbox_mode = source->bbox_mode;
    use_mask = source->use_mask;
    xoffset = source->xoffset;
    yoffset = source->yoffset;
    num_subimages = source->num_subimages;
    cull_radius = source->cull_radius;
    const bool shares = source->page_entries != nullptr && !source->owns_page_entries;
    if (shares && num_subimages > 0)
    {
        // The entries are shared; the pointer table is the sprite's own, so each keeps a copy.
        const uint64_t bytes = uint64_t(num_subimages) * sizeof(TexturePageEntry*);
        page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(bytes));
        memcpy(page_entries, source->page_entries, bytes);
        // Marks the entries as not its own, since the source still points at the same ones.
        owns_page_entries = 0;
    }
    if (source->num_bitmaps > 0 && source->bitmaps != nullptr)
    {
        GrowBitmaps(this, source->num_bitmaps);
        num_bitmaps = source->num_bitmaps;
        // Gaps in the source stay gaps, so the frame numbers still match.
        for (int32_t i = 0; i < num_bitmaps; ++i)
            bitmaps[i] = source->bitmaps[i] != nullptr ? new CBitmap32(*source->bitmaps[i]) : nullptr;
    }
    CreateTextures();
    // Shared entries are already in the table copied above; building new ones would replace them.
    // ComputeBBox is not run because the box was copied.
    if (!shares) CreatePageEntries();
    BuildBitmapMasks();
    if (const CNineSliceData* from = source->nineslice)
    {
        // A separate object is made so that later changes to one sprite's slices do not reach the
        // other.
        CNineSliceData* n = new CNineSliceData();
        n->left = from->left;
        n->top = from->top;
        n->right = from->right;
        n->bottom = from->bottom;
        n->enabled = from->enabled;
        memcpy(n->tilemode, from->tilemode, sizeof n->tilemode);
        n->Touch();
        SetNineSlice(n);
    }
}
