/*
 * Lets scripts query fonts, build them from font files or sprites, replace and delete them, and
 * read glyph and texture data. A built-in typically checks its argument count, turns the font
 * index into font data or hands the index to the Font_ functions, and writes its answer into
 * result. When the count is too low, result is not written at all; for a missing font some
 * built-ins answer a default quietly and others raise a script error. Two tables pair script names
 * with functions, and the two registration functions at the end hand them to the registry, which
 * must happen before scripts can call them by name.
 */
#include "Files/Function/Function_Font.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Utf8.h"

namespace
{
// Gives each built-in the signature that FontRow's TRoutine field needs. The two instance
// parameters stay unnamed because no font built-in uses them.
#define FONT_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The call's own count falls short of what the built-in reads.
bool Counted(int32_t argc, int32_t needed, const char* name)
{
    // Surplus arguments are accepted and ignored; only a shortfall is refused.
    if (argc >= needed) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// Gives null when the index has no font data, so callers test the pointer before reading through
// it.
CFontLC* FontArg(RValue* args)
{
    return Font_Data(ArgToInt32(args, 0));
}

FONT_BUILTIN(F_FontExists)
{
    if (!Counted(argc, 1, "font_exists")) return;
    SetRealValue(&result, Font_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontGetName)
{
    if (!Counted(argc, 1, "font_get_name")) return;
    SetStringValue(&result, Font_NameOf(ArgToInt32(args, 0)));
}

FONT_BUILTIN(F_FontGetFontname)
{
    if (!Counted(argc, 1, "font_get_fontname")) return;
    const CFontLC* f = FontArg(args);
    // This is the name held in the font data, while font_get_name asks by index. A missing font
    // and a font without a name both give the empty string.
    SetStringValue(&result, f != nullptr && f->GetName() != nullptr ? f->GetName() : "");
}

FONT_BUILTIN(F_FontGetSize)
{
    if (!Counted(argc, 1, "font_get_size")) return;
    const CFontLC* f = FontArg(args);
    SetRealValue(&result, f != nullptr ? double(f->GetSize()) : 0.0);
}

FONT_BUILTIN(F_FontGetBold)
{
    if (!Counted(argc, 1, "font_get_bold")) return;
    const CFontLC* f = FontArg(args);
    SetRealValue(&result, f != nullptr && f->GetBold() ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontGetItalic)
{
    if (!Counted(argc, 1, "font_get_italic")) return;
    const CFontLC* f = FontArg(args);
    SetRealValue(&result, f != nullptr && f->GetItalic() ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontGetFirst)
{
    if (!Counted(argc, 1, "font_get_first")) return;
    const CFontLC* f = FontArg(args);
    // A missing font gives -1, which cannot be confused with character code 0.
    SetRealValue(&result, f != nullptr ? double(f->GetFirst()) : -1.0);
}

FONT_BUILTIN(F_FontGetLast)
{
    if (!Counted(argc, 1, "font_get_last")) return;
    const CFontLC* f = FontArg(args);
    SetRealValue(&result, f != nullptr ? double(f->GetLast()) : -1.0);
}

FONT_BUILTIN(F_FontAddEnableAa)
{
    if (!Counted(argc, 1, "font_add_enable_aa")) return;
    // The switch is a global, not an argument of font_add: F_FontAdd does not pass it on, and
    // F_FontAddGetEnableAa reads it back.
    g_FontAddAntialias = ArgToBool(args, 0);
}

FONT_BUILTIN(F_FontAddGetEnableAa)
{
    SetRealValue(&result, g_FontAddAntialias ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontAdd)
{
    if (!Counted(argc, 6, "font_add")) return;
    const char* file = ArgToString(args, 0);
    const float size = ArgToFloat(args, 1);
    const bool bold = ArgToBool(args, 2), italic = ArgToBool(args, 3);
    const int32_t first = ArgToInt32(args, 4), last = ArgToInt32(args, 5);
    // The order differs from the script's: size is the second script argument but the last
    // parameter here.
    SetRealValue(&result, double(Font_AddFreeType(file, bold, italic, first, last, size)));
}

FONT_BUILTIN(F_FontAddSprite)
{
    if (!Counted(argc, 4, "font_add_sprite")) return;
    const int32_t sprite = ArgToInt32(args, 0), first = ArgToInt32(args, 1);
    const bool proportional = ArgToBool(args, 2);
    const int32_t separation = ArgToInt32(args, 3);
    // Set before the sprite check, so a missing sprite returns -1 where a font index would
    // otherwise stand.
    SetRealValue(&result, -1.0);
    if (!Sprite_Exists(sprite))
    {
        ReportScriptError("Trying to create font from non-existing sprite.");
        return;
    }
    SetRealValue(&result, double(Font_AddSprite(sprite, first, proportional, separation)));
}

FONT_BUILTIN(F_FontAddSpriteExt)
{
    if (!Counted(argc, 4, "font_add_sprite_ext")) return;
    const int32_t sprite = ArgToInt32(args, 0);
    // The characters come as a string instead of a first character code; the remaining steps match
    // F_FontAddSprite.
    const char* chars = ArgToString(args, 1);
    const bool proportional = ArgToBool(args, 2);
    const int32_t separation = ArgToInt32(args, 3);
    SetRealValue(&result, -1.0);
    if (!Sprite_Exists(sprite))
    {
        ReportScriptError("Trying to create font from non-existing sprite.");
        return;
    }
    SetRealValue(&result, double(Font_AddSpriteExt(sprite, chars, proportional, separation)));
}

// The checks both replace built-ins make before building the new font.
bool ReplaceChecks(RValue& result, int32_t font, int32_t sprite)
{
    // Set here so that a caller can return at once on false with 0 already in place. The font is
    // checked before the sprite, so when both are missing just the font error is raised.
    SetRealValue(&result, 0.0);
    if (!Font_Exists(font))
    {
        ReportScriptError("Trying to replace non-existing font.");
        return false;
    }
    if (!Sprite_Exists(sprite))
    {
        ReportScriptError("Trying to replace font from non-existing sprite.");
        return false;
    }
    return true;
}

FONT_BUILTIN(F_FontReplaceSprite)
{
    if (!Counted(argc, 5, "font_replace_sprite")) return;
    const int32_t font = ArgToInt32(args, 0), sprite = ArgToInt32(args, 1), first = ArgToInt32(args, 2);
    const bool proportional = ArgToBool(args, 3);
    const int32_t separation = ArgToInt32(args, 4);
    // All arguments are read before the checks, and the font is touched only after both indices
    // have passed.
    if (!ReplaceChecks(result, font, sprite)) return;
    SetRealValue(&result, Font_ReplaceSprite(font, sprite, first, proportional, separation) ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontReplaceSpriteExt)
{
    if (!Counted(argc, 5, "font_replace_sprite_ext")) return;
    const int32_t font = ArgToInt32(args, 0), sprite = ArgToInt32(args, 1);
    const char* chars = ArgToString(args, 2);
    const bool proportional = ArgToBool(args, 3);
    const int32_t separation = ArgToInt32(args, 4);
    if (!ReplaceChecks(result, font, sprite)) return;
    SetRealValue(&result, Font_ReplaceSpriteExt(font, sprite, chars, proportional, separation) ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontDelete)
{
    if (!Counted(argc, 1, "font_delete")) return;
    const int32_t font = ArgToInt32(args, 0);
    // A font that does not exist raises an error and returns 0, the same answer as a deletion that
    // fails.
    SetRealValue(&result, 0.0);
    if (!Font_Exists(font))
    {
        ReportScriptError("Trying to delete non-existing font.");
        return;
    }
    SetRealValue(&result, Font_Delete(font) ? 1.0 : 0.0);
}

FONT_BUILTIN(F_FontSetCacheSize)
{
    if (!Counted(argc, 2, "font_set_cache_size")) return;
    SetRealValue(&result, 0.0);
}

// For the built-ins that treat a missing font as a script error. Those that call FontArg directly
// answer a default or leave the result alone without a message.
CFontLC* TextureFont(RValue* args)
{
    CFontLC* f = FontArg(args);
    if (f == nullptr) ReportScriptError("trying to get texture from non-existing font");
    return f;
}

FONT_BUILTIN(F_FontGetUvs)
{
    if (!Counted(argc, 1, "font_get_uvs")) return;
    const CFontLC* f = TextureFont(args);
    if (f == nullptr) return;
    // The whole texture is the answer when the font has no page entry, or when its texture is not
    // found or has no size, which also keeps the divisions below from dividing by zero.
    double uvs[4] = {0.0, 0.0, 1.0, 1.0};
    const TexturePageEntry* e = f->pageEntry;
    TextureEntry* t = e != nullptr ? GetTextureEntry(e->texture) : nullptr;
    if (t != nullptr && t->texture != nullptr && t->texture->width > 0 && t->texture->height > 0)
    {
        const double tw = t->texture->width, th = t->texture->height;
        // The sizes are doubles, so nothing is lost to integer division. An entry at x 256 with
        // crop_width 128 on a texture 1024 wide gives 256 / 1024 = 0.25 on the left and 384 / 1024
        // = 0.375 on the right.
        uvs[0] = e->x / tw;
        uvs[1] = e->y / th;
        uvs[2] = (e->x + e->crop_width) / tw;
        uvs[3] = (e->y + e->crop_height) / th;
    }
    MakeRealArrayResult(result, 4, uvs);
}

// A glyph's position on its texture, the page entry's position added.
void GlyphPosition(const CFontLC* f, const FontGlyph* g, double* x, double* y)
{
    *x = g->x + (f->pageEntry != nullptr ? f->pageEntry->x : 0);
    *y = g->y + (f->pageEntry != nullptr ? f->pageEntry->y : 0);
}

// Builds a struct of the font's fields with a nested struct "glyphs", which has one member per
// glyph named by its character. A missing font leaves the result untouched and raises no error.
FONT_BUILTIN(F_FontGetInfo)
{
    if (!Counted(argc, 1, "font_get_info")) return;
    CFontLC* f = FontArg(args);
    if (f == nullptr) return;
    FreeValue(&result);
    SetUndefined(&result);
    SetNewObjectValue(&result);
    ZVObjectBase* o = result.pObj;
    o->AddRealProperty("ascenderOffset", f->ascenderOffset, 0);
    o->AddRealProperty("ascender", f->ascender, 0);
    o->AddRealProperty("size", f->size, 0);
    o->AddRealProperty("spriteIndex", f->spriteIndex, 0);
    o->AddRealProperty("texture", f->DrawTextureId(), 0);
    o->AddStringProperty("name", f->GetName() != nullptr ? f->GetName() : "", 0);
    o->AddBoolProperty("bold", f->bold, 0);
    o->AddBoolProperty("italic", f->italic, 0);
    // Nested values follow one pattern: build in a local, add to the parent, then free the local.
    // The free drops this function's own hold, so it must come after the add.
    RValue glyphs;
    SetUndefined(&glyphs);
    SetNewObjectValue(&glyphs);
    for (int32_t i = 0; i < f->glyphCount; ++i)
    {
        const FontGlyph* g = f->glyphs[i];
        RValue glyph;
        SetUndefined(&glyph);
        SetNewObjectValue(&glyph);
        ZVObjectBase* go = glyph.pObj;
        if (f->spriteIndex >= 0)
        {
            // For a font with a sprite index, "char" is taken from the glyph's w field, and
            // position, size, shift, offset and kerning are left out.
            go->AddRealProperty("char", g->w, 0);
        }
        else
        {
            double x = 0, y = 0;
            GlyphPosition(f, g, &x, &y);
            go->AddRealProperty("char", g->ch, 0);
            go->AddRealProperty("x", x, 0);
            go->AddRealProperty("y", y, 0);
            go->AddRealProperty("w", g->w, 0);
            go->AddRealProperty("h", g->h, 0);
            go->AddRealProperty("shift", g->shift, 0);
            go->AddRealProperty("offset", g->offset, 0);
            if (g->kerningCount > 0)
            {
                RValue kerning;
                SetRealValue(&kerning, 0.0);
                const int16_t* pairs = g->Pairs();
                // The pairs are stored flat, two numbers each, so kerningCount 3 gives six array
                // elements, with pair p at 2p and 2p + 1. Glyphs without kerning have no "kerning"
                // member at all.
                for (int32_t k = 0; k < 2 * g->kerningCount; ++k)
                {
                    RValue n;
                    SetRealValue(&n, pairs[k]);
                    Value_SetElement(&kerning, &n, nullptr, k);
                }
                go->AddValueProperty("kerning", &kerning, 0);
                FreeValue(&kerning);
            }
        }
        // The zeroed buffer supplies the terminator: a UTF-8 character takes at most four bytes,
        // so zeros remain after it. Utf8Encode takes the address of a pointer, hence the separate
        // cursor while key keeps the start. Code 65 gives the key "A".
        char key[8] = {};
        char* cursor = key;
        Utf8Encode(&cursor, g->ch);
        glyphs.pObj->AddValueProperty(key, &glyph, 0);
        FreeValue(&glyph);
    }
    o->AddValueProperty("glyphs", &glyphs, 0);
    FreeValue(&glyphs);
}

FONT_BUILTIN(F_FontCacheGlyph)
{
    if (!Counted(argc, 2, "font_cache_glyph")) return;
    CFontLC* f = TextureFont(args);
    const int32_t ch = ArgToInt32(args, 1);
    if (f == nullptr) return;
    // A font without this glyph leaves the result as it was, with no error, unlike a missing font.
    const FontGlyph* g = f->GetGlyph(uint32_t(ch));
    if (g == nullptr) return;
    double x = 0, y = 0;
    // Uses the same page offset as font_get_info, so both report the same position for a glyph.
    GlyphPosition(f, g, &x, &y);
    FreeValue(&result);
    SetUndefined(&result);
    SetNewObjectValue(&result);
    result.pObj->AddRealProperty("x", x, 0);
    result.pObj->AddRealProperty("y", y, 0);
}

FONT_BUILTIN(F_FontGetTexture)
{
    if (!Counted(argc, 1, "font_get_texture")) return;
    const CFontLC* f = TextureFont(args);
    if (f == nullptr) return;
    // The texture goes back as a pointer value, not a real, so the fields are filled by hand after
    // the old value is released.
    FreeValue(&result);
    result.v64 = f->GetTexture();
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// One line of registration. argCount is handed to the registry, while the functions test argc for
// themselves.
struct FontRow
{
    const char* name;
    TRoutine function;
    int32_t argCount;
};

const FontRow kResourceRows[] = {
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontname, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAa, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAa, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
    {"font_set_cache_size", F_FontSetCacheSize, 2},
};

const FontRow kGraphicsRows[] = {
    {"font_get_uvs", F_FontGetUvs, 2},
    {"font_get_info", F_FontGetInfo, 1},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_get_texture", F_FontGetTexture, 1},
};
} // namespace

void Font_RegisterResourceBuiltins()
{
    for (const FontRow& row : kResourceRows)
        BuiltinRegistry_Add(row.name, row.function, row.argCount, 1);
}

void Font_RegisterGraphicsBuiltins()
{
    // Differs from the resource registration in the table and in the final 0 where that one passes
    // 1.
    for (const FontRow& row : kGraphicsRows)
        BuiltinRegistry_Add(row.name, row.function, row.argCount, 0);
}
