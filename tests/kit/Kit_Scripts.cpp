// Test kit: the "SCPT", "GLOB" and "GMEN" chunks.
#include "Kit_GameData.h"

namespace kit
{
ChunkBuilder& WriteScripts(GameDataWriter& w, const std::vector<ScriptInfo>& scripts)
{
    ChunkBuilder& c = w.AddListChunk(Tag("SCPT"), uint32_t(scripts.size()));
    for (size_t i = 0; i < scripts.size(); ++i)
    {
        const ScriptInfo& s = scripts[i];
        // The chunk is sized for scripts.size() slots, so a skipped script leaves its slot counted
        // and later scripts keep their index.
        if (s.empty) continue;
        w.ListRecord(c, uint32_t(i), c.Here());
        c.StringRef(s.name);
        // Bit 31 marks a constructor, so code entries must stay below 0x80000000: entry 5 is
        // written as 0x80000005 for a constructor and as 5 otherwise.
        c.U32(uint32_t(s.codeEntry) | (s.constructor ? 0x80000000u : 0u));
    }
    return c;
}

ChunkBuilder& WriteCodeList(GameDataWriter& w, uint32_t tag, const std::vector<uint32_t>& codeEntries)
{
    ChunkBuilder& c = w.AddChunk(tag);
    c.U32(uint32_t(codeEntries.size()));
    for (uint32_t entry : codeEntries) c.U32(entry);
    return c;
}

ChunkBuilder& WriteGlobalInits(GameDataWriter& w, const std::vector<uint32_t>& codeEntries)
{
    return WriteCodeList(w, Tag("GLOB"), codeEntries);
}
} // namespace kit
