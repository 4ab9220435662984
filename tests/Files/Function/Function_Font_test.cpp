// The font built-ins and sprite fonts, called in process on a started kit game.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Image.h"
#include "Function_StartedGame.h"

namespace
{
using fntest::Outcome;

// Fixture for the font tests. RegisterGroups puts four built-in groups in the registry, because
// Real, Text, Do and Keep find their routines by name. A test calls WithThreeFrames first; that
// fills g.setup, starts the game and leaves a real font file where font_add can open it. Sprite 0
// is then the three-frame sprite.
class FontGame : public fntest::StartedGame
{
  protected:
    void RegisterGroups() override
    {
        Game_RegisterBuiltins();
        Misc_RegisterBuiltins();
        Resources_RegisterBuiltins();
        Graphics_RegisterBuiltins();
    }
    void SetUp() override
    {
        // The anti-alias switch is one flag for the whole process and font_add_enable_aa changes
        // it. It is set on here and again in TearDown, so a test that turns it off cannot affect
        // the next one.
        fntest::StartedGame::SetUp();
        g_FontAddAntialias = true;
    }
    void TearDown() override
    {
        // The path stays empty in a test that did not get as far as finding its save path, and
        // then there is no file to remove.
        if (!m_fontPath.empty()) std::filesystem::remove(m_fontPath);
        fntest::StartedGame::TearDown();
        g_FontAddAntialias = true;
    }

    // One 64 x 16 page of three 16 x 16 frames; frame i is cropped by i pixels on the left.
    void WithThreeFrames()
    {
        // 64 * 16 pixels of four bytes, 4096 in all, filled with 0xFF: the page is opaque white,
        // and the frames differ just in their rectangles.
        std::vector<uint8_t> rgba(64 * 16 * 4, 0xFF);
        kit::TextureInfo page;
        page.data = kit::PNGFile(rgba, 64, 16);
        g.setup.textures.push_back(page);
        for (int16_t i = 0; i < 3; ++i)
        {
            // Frame 2 as an example: its cell starts at 32, two columns are cropped, so x = 34 and
            // w = 14. With xOffset 2 it covers columns 2 to 16 of the original 16 x 16 frame.
            kit::TexturePageInfo e;
            e.x = int16_t(16 * i + i);
            e.w = int16_t(16 - i);
            e.h = 16;
            e.xOffset = i;
            e.cropWidth = int16_t(16 - i);
            e.cropHeight = 16;
            e.originalWidth = e.originalHeight = 16;
            g.setup.texturePages.push_back(e);
        }
        kit::SpriteInfo s;
        s.name = "spr_glyphs";
        s.frames = {0, 1, 2};
        g.setup.sprites.push_back(s);
        Start();
        // The game's save area, named after this process's font so parallel runs do not meet.
        m_fontName = "dejavu_" + std::to_string(getpid()) + ".ttf";
        // A failed ASSERT returns from this helper but not from the test that called it.
        // m_fontPath is still empty at that point, so TearDown removes nothing.
        char path[kLoadSavePathMax];
        ASSERT_EQ(0, LoadSave_SavePath(path, m_fontName.c_str()));
        m_fontPath = path;
        // copy_file does not create missing folders, so the save area has to exist before the
        // copy.
        std::filesystem::create_directories(std::filesystem::path(m_fontPath).parent_path());
        // Without an error_code argument copy_file throws, so a machine without this system font
        // fails the test here. Overwriting matters because process ids are reused and an earlier
        // run may have left a file of the same name.
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", m_fontPath,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Calls a built-in and keeps its result for inspection (released by the caller).
    static RValue Keep(const char* name, std::vector<RValue> given)
    {
        // The result starts out undefined, and a name the registry does not hold returns it that
        // way. The kind checks in the tests then fail, where a call through a null routine would
        // crash.
        int32_t index = -1;
        RValue result;
        SetUndefined(&result);
        if (!BuiltinRegistry_Find(name, &index)) return result;
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &found, &fn, &registered);
        fn(result, nullptr, nullptr, int32_t(given.size()), given.data());
        // The routine reads the arguments in place, so they can be freed only after it has
        // returned.
        for (RValue& v : given)
            FreeValue(&v);
        return result;
    }

    // The names a script lists of a struct, sorted: a struct lists them in its property map's order.
    static std::vector<std::string> Names(const RValue& object)
    {
        // The strings are copied into the vector before the script array is released. Sorting
        // follows byte order, so the lists compared with the result must be written in that order
        // too: " " before "k", "ascender" before "ascenderOffset".
        std::vector<std::string> names;
        RValue list = Keep("variable_struct_get_names", {object});
        if ((list.kind & KIND_MASK) == VALUE_ARRAY && list.pArray != nullptr)
            for (int32_t i = 0; i < list.pArray->m_length; ++i)
                if ((list.pArray->m_pArray[i].kind & KIND_MASK) == VALUE_STRING)
                    names.push_back(list.pArray->m_pArray[i].pRefString->Get());
        FreeValue(&list);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Reads a number member of a struct. A missing member gives -12345, a value the tests expect
    // nowhere, so the comparison fails with a readable message and no null pointer is followed.
    static double Member(ZVObjectBase* o, const char* name)
    {
        RValue* v = o->FindSlotByName(name);
        return v != nullptr ? v->val : -12345.0;
    }

    // m_fontName is the bare file name handed to font_add; m_fontPath is the full path of the same
    // file, used for the copy and the removal.
    std::string m_fontName, m_fontPath;
};

// One expected glyph of a sprite font. The initialisers are positional: character, frame, advance,
// offset.
struct GlyphWant
{
    uint32_t ch;
    int16_t frame, shift, offset;
};

// Compares the glyph table entry by entry, so the order of the table is checked as well. The count
// is asserted first, which keeps the index inside f->glyphs.
void ExpectGlyphs(const CFontLC* f, const std::vector<GlyphWant>& want, const char* what)
{
    ASSERT_EQ(int32_t(want.size()), f->glyphCount) << what;
    for (size_t i = 0; i < want.size(); ++i)
    {
        const FontGlyph* g = f->glyphs[i];
        EXPECT_EQ(want[i].ch, g->ch) << what << " glyph " << i;
        // A sprite font keeps the frame index in the glyph's w field, so w is not a width here.
        EXPECT_EQ(want[i].frame, g->w) << what << " glyph " << i;
        EXPECT_EQ(want[i].shift, g->shift) << what << " glyph " << i;
        EXPECT_EQ(want[i].offset, g->offset) << what << " glyph " << i;
    }
}

// Pins the name, argument count and position of the font built-ins. The resource group is
// registered before the graphics group, and the golden list depends on that order.
TEST(FontRegistration, RowsInOrder)
{
    // The registry is shared by the whole process. Rows left by an earlier test would shift the
    // indices, so it is emptied before the two calls and again at the end.
    BuiltinRegistry_Free();
    Font_RegisterResourceBuiltins();
    Font_RegisterGraphicsBuiltins();
    const std::vector<std::string> golden = {
        "font_exists/1", "font_get_name/1", "font_get_fontname/1", "font_get_size/1", "font_get_bold/1",
        "font_get_italic/1", "font_get_first/1", "font_get_last/1", "font_add_enable_aa/1",
        "font_add_get_enable_aa/0", "font_add/6", "font_add_sprite/4", "font_add_sprite_ext/4",
        "font_replace_sprite/5", "font_replace_sprite_ext/5", "font_delete/1", "font_set_cache_size/2",
        "font_get_uvs/2", "font_get_info/1", "font_cache_glyph/2", "font_get_texture/1"};
    std::vector<std::string> rows;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(i, &name, &fn, &count);
        rows.push_back(std::string(name) + "/" + std::to_string(count));
    }
    EXPECT_EQ(golden, rows);
    BuiltinRegistry_Free();
}

// Builds sprite fonts straight through Font_AddSpriteExt, then once through font_add_sprite. With
// "ab", proportional and separation 2, 'a' takes frame 0 and advances 16 + 2 = 18; 'b' takes frame
// 1, advances 15 + 2 = 17 and has offset -1. The added space advances 18, the widest of them, and
// its frame number is 2, the count of characters that received a frame.
TEST_F(FontGame, SpriteFontsTakeFramesAdvancesAndAnAddedSpace)
{
    WithThreeFrames();
    struct Case
    {
        const char* what;
        const char* chars;
        bool proportional;
        int32_t separation;
        // Expected in character order, not string order: in "a b" the space is the second
        // character and takes frame 1, yet it comes first in the table.
        std::vector<GlyphWant> glyphs;
    };
    // Frame i spans xOffset i to 16: proportional advance 16 - i + separation, offset -i.
    const Case cases[] = {
        {"no space: one is added with the widest advance", "ab", true, 2, {{' ', 2, 18, 0}, {'a', 0, 18, 0}, {'b', 1, 17, -1}}},
        {"a space of the string takes its frame", "a b", true, 2, {{' ', 1, 17, -1}, {'a', 0, 18, 0}, {'b', 2, 16, -2}}},
        {"fixed advances are the sprite width and separation", "abc", false, 3,
         {{' ', 3, 19, 0}, {'a', 0, 19, 0}, {'b', 1, 19, 0}, {'c', 2, 19, 0}}},
        {"more characters than frames keep the frames", "abcde", false, 0,
         {{' ', 3, 16, 0}, {'a', 0, 16, 0}, {'b', 1, 16, 0}, {'c', 2, 16, 0}}},
    };
    for (const Case& c : cases)
    {
        const int32_t index = Font_AddSpriteExt(0, c.chars, c.proportional, c.separation);
        ASSERT_GE(index, 0) << c.what;
        ExpectGlyphs(Font_Data(index), c.glyphs, c.what);
        EXPECT_EQ(16, Font_Data(index)->lineHeight);
        // The space has the lowest code in these fonts, whether it was added or came from the
        // string, so it is the first character.
        EXPECT_EQ(int32_t(' '), Font_Data(index)->GetFirst()) << c.what;
    }
    // font_add_sprite: first, first + 1, ... one per frame.
    const double added = Real("font_add_sprite", {R(0), R('A'), R(1), R(0)});
    // Starting at 'A', the three frames become 'A', 'B' and 'C'. With separation 0 their advances
    // are 16, 15 and 14, and the added space takes the widest, 16.
    ASSERT_GE(added, 0);
    ExpectGlyphs(Font_Data(int32_t(added)), {{' ', 3, 16, 0}, {'A', 0, 16, 0}, {'B', 1, 15, -1}, {'C', 2, 14, -2}},
                 "font_add_sprite");
}

// Deleting a sprite leaves fonts made from it in place, so drawing has to cope with a sprite that
// no longer exists. Creating a new font from the deleted index gives -1.
TEST_F(FontGame, ASpriteFontWhoseSpriteWasDeletedDrawsNothing)
{
    WithThreeFrames();
    const int32_t index = Font_AddSpriteExt(0, "ab", true, 0);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(Sprite_Delete(0));
    // Clears the batch count so that earlier drawing cannot add to it. Both draw calls below share
    // the one count, and it must still be 0 after them.
    Graphics_ResetBatch();
    const uint32_t text[] = {'a', 'b', 0};
    Font_Data(index)->DrawString(text, 0xFFFFFF, 0, 0, 1.0f);
    Font_Data(index)->DrawStringForTextTrack(text, 0xFFFFFF, 0, 0, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(0, Graphics_BatchDrawnCount());
    EXPECT_EQ(-1.0, Real("font_add_sprite", {R(0), R('A'), R(1), R(0)}));
}

// Missing ids have fixed answers that scripts can test for: 0 for size, bold and italic, -1 for
// the first and last character. The rows run first, then one font is taken through a refused
// replace, a good replace and a deletion.
TEST_F(FontGame, BuiltinsAnswerForMissingFontsAndSprites)
{
    WithThreeFrames();
    // An empty error means that only the returned number is checked for that row.
    struct Case
    {
        const char* name;
        std::vector<double> args;
        double real;
        const char* error;
    };
    const Case cases[] = {
        {"font_exists", {99}, 0, ""},
        {"font_get_size", {99}, 0, ""},
        {"font_get_bold", {99}, 0, ""},
        {"font_get_italic", {99}, 0, ""},
        {"font_get_first", {99}, -1, ""},
        {"font_get_last", {-1}, -1, ""},
        {"font_delete", {99}, 0, "Trying to delete non-existing font."},
        {"font_add_sprite", {7, 65, 1, 0}, -1, "Trying to create font from non-existing sprite."},
        {"font_replace_sprite", {99, 0, 65, 1, 0}, 0, "Trying to replace non-existing font."},
        {"font_set_cache_size", {0, 10}, 0, ""},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args;
        for (double d : c.args)
            args.push_back(R(d));
        // Cleared per row, so that a message logged by an earlier row cannot satisfy this one.
        log.text.clear();
        const Outcome o = Do(c.name, args);
        EXPECT_EQ(c.real, o.real) << c.name;
        if (*c.error != 0)
        {
            // The text may be raised as an error or written to the log, so it is looked for in
            // both joined together.
            EXPECT_NE(std::string::npos, (o.message + log.text).find(c.error)) << c.name;
        }
    }
    EXPECT_EQ("<undefined>", Text("font_get_name", {R(99)}));
    EXPECT_EQ("", Text("font_get_fontname", {R(99)}));
    EXPECT_EQ(-1.0, Real("font_add_sprite_ext", {R(9), S("ab"), R(1), R(0)}));

    // A replace with a missing sprite leaves the font as it was.
    const int32_t f = Font_AddSpriteExt(0, "ab", true, 0);
    // Compared by address afterwards: a refused replace must leave the very same font object in
    // the slot.
    const CFontLC* before = Font_Data(f);
    log.text.clear();
    const Outcome o = Do("font_replace_sprite_ext", {R(f), R(9), S("xy"), R(1), R(0)});
    EXPECT_EQ(0.0, o.real);
    EXPECT_NE(std::string::npos, (o.message + log.text).find("Trying to replace font from non-existing sprite."));
    EXPECT_EQ(before, Font_Data(f));
    EXPECT_EQ(1.0, Real("font_replace_sprite_ext", {R(f), R(0), S("xy"), R(0), R(0)}));
    // Entry 0 is the space that was added to "xy", so 'x' is entry 1.
    EXPECT_EQ('x', Font_Data(f)->glyphs[1]->ch);
    EXPECT_STREQ(("__newfont" + std::to_string(f)).c_str(), Font_NameOf(f)) << "the slot keeps its name";

    // After the deletion the index answers just as 99 did above, and font_get_uvs raises an error
    // and returns no array.
    EXPECT_EQ(1.0, Real("font_delete", {R(f)}));
    EXPECT_EQ(-1.0, Real("font_get_first", {R(f)}));
    EXPECT_EQ("<undefined>", Text("font_get_name", {R(f)}));
    log.text.clear();
    const Outcome uvs = Do("font_get_uvs", {R(f), R(0)});
    EXPECT_TRUE(uvs.array.empty());
    EXPECT_NE(std::string::npos, uvs.message.find("trying to get texture from non-existing font"));
}

// Adds the same font file twice, with anti-aliasing switched off in between, then reads the first
// font back through the getters, the glyph cache and font_get_info.
TEST_F(FontGame, FreeTypeFontsThroughTheBuiltins)
{
    WithThreeFrames();
    EXPECT_EQ(-1.0, Real("font_add", {S("nothere.ttf"), R(12), R(0), R(0), R(32), R(127)}));
    EXPECT_NE(std::string::npos, log.text.find("FreeType :: unable to find font file nothere.ttf\n"));
    const double early = Real("font_add", {S(m_fontName.c_str()), R(16), R(0), R(1), R(32), R(127)});
    ASSERT_GE(early, 0);
    EXPECT_EQ(1.0, Real("font_add_get_enable_aa", {}));
    // The switch is read when a font is added. The early font therefore keeps the value 3, and the
    // late one gets 0.
    Do("font_add_enable_aa", {R(0)});
    EXPECT_EQ(0.0, Real("font_add_get_enable_aa", {}));
    const double late = Real("font_add", {S(m_fontName.c_str()), R(16), R(0), R(0), R(32), R(127)});
    ASSERT_GE(late, 0);
    EXPECT_EQ(3, Font_Data(int32_t(early))->antialias) << "fonts added before keep anti-aliasing";
    EXPECT_EQ(0, Font_Data(int32_t(late))->antialias);
    EXPECT_EQ(1.0, Real("font_get_italic", {R(early)}));
    EXPECT_EQ(16.0, Real("font_get_size", {R(early)}));
    EXPECT_EQ(m_fontName, Text("font_get_fontname", {R(early)}));
    // The UVs of a font made this way cover its whole texture.
    EXPECT_EQ((std::vector<double>{0, 0, 1, 1}), Do("font_get_uvs", {R(early), R(0)}).array);

    // font_cache_glyph: a cell inside the cache texture.
    const CFontLC* font = Font_Data(int32_t(early));
    // Supplies the cell and texture sizes for the bounds checks in the loop.
    GlyphCacheStats stats{};
    ASSERT_TRUE(FontFreeType_CacheStats(font, &stats));
    // 'A' and 'g' lie in the range 32 to 127 the font was added with; the other two lie outside
    // it. 0x4E00 is looked up under 0x25AF, the glyph used when the font file has none for a
    // character.
    for (int ch : {int('A'), int('g'), 0x25AF, 0x4E00})
    {
        RValue r = Keep("font_cache_glyph", {R(early), R(ch)});
        ASSERT_EQ(VALUE_OBJECT, r.kind & KIND_MASK) << ch;
        // "x" and "y" are built-in variable names; the glyph record holds the same place.
        const FontGlyph* g = Font_Data(int32_t(early))->glyphs[0];
        // The table is searched after font_cache_glyph has run, so a glyph that call added is
        // found too.
        for (int32_t i = 0; i < font->glyphCount; ++i)
            if (font->glyphs[i]->ch == uint32_t(ch == 0x4E00 ? 0x25AF : ch)) g = font->glyphs[i];
        const double x = g->x, y = g->y;
        EXPECT_GE(x, 2) << ch;
        EXPECT_GE(y, 2) << ch;
        EXPECT_LE(x + stats.cellWidth, stats.textureWidth) << ch;
        EXPECT_LE(y + stats.cellHeight, stats.textureHeight) << ch;
        FreeValue(&r);
    }

    // font_get_info: kerning arrays on glyphs that kern, none elsewhere.
    RValue info = Keep("font_get_info", {R(early)});
    ASSERT_EQ(VALUE_OBJECT, info.kind & KIND_MASK);
    EXPECT_EQ(16.0, Member(info.pObj, "size"));
    EXPECT_EQ(-1.0, Member(info.pObj, "spriteIndex"));
    EXPECT_EQ(double(font->textureId), Member(info.pObj, "texture"));
    // The pointers taken from here on lead into info and stay usable until it is freed below.
    RValue* glyphs = info.pObj->FindSlotByName("glyphs");
    ASSERT_NE(nullptr, glyphs);
    ASSERT_EQ(VALUE_OBJECT, glyphs->kind & KIND_MASK);
    RValue* V = glyphs->pObj->FindSlotByName("V");
    ASSERT_NE(nullptr, V);
    const FontGlyph* gv = Font_Data(int32_t(early))->GetGlyph('V');
    EXPECT_EQ(double('V'), Member(V->pObj, "char"));
    EXPECT_EQ(double(gv->shift), Member(V->pObj, "shift"));
    RValue* kerning = V->pObj->FindSlotByName("kerning");
    ASSERT_NE(nullptr, kerning);
    ASSERT_EQ(VALUE_ARRAY, kerning->kind & KIND_MASK);
    // The array is flat, with two numbers per kerning pair, so its length is twice the pair count.
    EXPECT_EQ(2 * gv->kerningCount, kerning->pArray->m_length);
    RValue* bar = glyphs->pObj->FindSlotByName("|");
    ASSERT_NE(nullptr, bar);
    // A glyph without pairs has no "kerning" key at all; a script must test for the key and not
    // for an empty array.
    EXPECT_FALSE(bar->pObj->HasPropertyByName("kerning"));
    // Every key a script can list, and nothing else.
    using Keys = std::vector<std::string>;
    EXPECT_EQ(Names(info),
              (Keys{"ascender", "ascenderOffset", "bold", "glyphs", "italic", "name", "size", "spriteIndex", "texture"}));
    EXPECT_EQ(Names(*V), (Keys{"char", "h", "kerning", "offset", "shift", "w", "x", "y"}));
    EXPECT_EQ(Names(*bar), (Keys{"char", "h", "offset", "shift", "w", "x", "y"}));
    // One key per character of the glyph table (a character the table holds twice keeps its later glyph).
    std::vector<uint32_t> characters;
    for (int32_t i = 0; i < font->glyphCount; ++i)
        characters.push_back(font->glyphs[i]->ch);
    // std::unique drops neighbouring repeats only, so the characters are sorted first.
    std::sort(characters.begin(), characters.end());
    characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
    EXPECT_EQ(Names(*glyphs).size(), characters.size());
    FreeValue(&info);

    // A sprite font's glyph structs hold frame indices under their characters.
    const int32_t sf = Font_AddSpriteExt(0, "klm", true, 0);
    RValue sinfo = Keep("font_get_info", {R(sf)});
    ASSERT_EQ(VALUE_OBJECT, sinfo.kind & KIND_MASK);
    RValue* sg = sinfo.pObj->FindSlotByName("glyphs");
    ASSERT_NE(nullptr, sg);
    // In a sprite font "char" holds the frame index, not the character code: 'k' gives 0 and 'm'
    // gives 2.
    EXPECT_EQ(0.0, Member(sg->pObj->FindSlotByName("k")->pObj, "char"));
    EXPECT_EQ(2.0, Member(sg->pObj->FindSlotByName("m")->pObj, "char"));
    EXPECT_EQ(0.0, Member(sinfo.pObj, "spriteIndex"));
    EXPECT_EQ(Names(*sg), (Keys{" ", "k", "l", "m"})) << "with the space a sprite font adds";
    EXPECT_EQ(Names(*sg->pObj->FindSlotByName("l")), (Keys{"char"}));
    FreeValue(&sinfo);
}
} // namespace
