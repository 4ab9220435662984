// Test kit: the "EXTN" chunk. Records follow the list they are named in; every text is pooled.
#include "kit/Kit_GameData.h"

namespace kit
{
namespace
{
void Text(ChunkBuilder& c, const std::string& text)
{
    // Writes an empty text as a zero word, because StringRef would pool an empty string and leave
    // a real offset here.
    if (text.empty())
        c.U32(0);
    else
        c.StringRef(text);
}

// A count and its slots; returns the payload offset of the first slot.
uint32_t Slots(ChunkBuilder& c, size_t count)
{
    c.U32(uint32_t(count));
    // Slot i sits at this offset plus 4 * i. Callers patch a slot when its record begins; an
    // unpatched slot stays 0.
    const uint32_t first = c.Size();
    for (size_t i = 0; i < count; ++i) c.U32(0);
    return first;
}
} // namespace

// Packages, files and functions nest three deep. Each level reserves its slots first and patches
// one with c.Here() just before that record is written, so records can have any length and no size
// is worked out ahead.
ChunkBuilder& WriteExtensions(GameDataWriter& w, const std::vector<ExtensionPackageInfo>& packages)
{
    ChunkBuilder& c = w.AddListChunk(Tag("EXTN"), uint32_t(packages.size()));
    for (size_t p = 0; p < packages.size(); ++p)
    {
        const ExtensionPackageInfo& package = packages[p];
        // The skipped package leaves its slot at 0 but still uses up its index, so later packages
        // keep theirs.
        if (package.empty) continue;
        w.ListRecord(c, uint32_t(p), c.Here());
        Text(c, package.name);
        Text(c, package.second);
        Text(c, package.third);
        const uint32_t fileSlots = Slots(c, package.files.size());
        for (size_t f = 0; f < package.files.size(); ++f)
        {
            const ExtensionFileInfo& file = package.files[f];
            if (file.empty) continue;
            c.PatchOffset(fileSlots + 4 * uint32_t(f), c.Here());
            Text(c, file.fileName);
            Text(c, file.finalName);
            Text(c, file.initName);
            c.I32(file.kind);
            const uint32_t functionSlots = Slots(c, file.functions.size());
            for (size_t i = 0; i < file.functions.size(); ++i)
            {
                const ExtensionFunctionInfo& function = file.functions[i];
                if (function.empty) continue;
                c.PatchOffset(functionSlots + 4 * uint32_t(i), c.Here());
                Text(c, function.name);
                c.I32(function.id);
                c.I32(function.kind);
                c.I32(function.returnType);
                Text(c, function.externalName);
                // Argument types follow their count directly; unlike files and functions they have
                // no slots.
                c.U32(uint32_t(function.argTypes.size()));
                for (int32_t type : function.argTypes) c.I32(type);
            }
        }
    }
    return c;
}
} // namespace kit
