// Records written with the test kit's builders into a file image that the global game data then
// points at, so that the readers check offsets and texts against it as in a loaded game.
#pragma once

#include <functional>

#include "Files/Runner/Runner_Data.h"
#include "Files/TimeLine/TimeLine_SequenceLoad.h"
#include "TimeLine_SequenceTestKit.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace seqkit
{
// One chunk of the tag; fill writes the records at its end, between the two places returned.
class RecordImage
{
  public:
    RecordImage(uint32_t tag, const std::function<void(kit::GameDataWriter&, kit::ChunkBuilder&)>& fill)
    {
        kit::GameDataWriter w;
        kit::ChunkBuilder& c = w.AddChunk(tag);
        m_tag = tag;
        const kit::Place start = c.Here();
        fill(w, c);
        const kit::Place end = c.Here();
        bytes = w.Finish();
        recordAt = w.OffsetOf(start);
        recordEnd = w.OffsetOf(end);
        payloadAt = w.OffsetOf(c.At(0));
        Point();
    }
    ~RecordImage()
    {
        g_GameData.base = nullptr;
        g_GameData.size = 0;
        GameData_ClearDamage();
    }
    // The global game data points at this image.
    void Point()
    {
        g_GameData.base = bytes.data();
        g_GameData.size = uint32_t(bytes.size());
    }
    SequenceCursor Cursor(uint64_t at) const
    {
        return SequenceCursor(bytes.data(), bytes.data() + bytes.size(), m_tag, at);
    }
    const uint8_t* Payload() const { return bytes.data() + payloadAt; }
    uint32_t PayloadLength() const { return uint32_t(bytes.size() - payloadAt); }

    kit::Bytes bytes;
    uint32_t recordAt = 0, recordEnd = 0, payloadAt = 0;

  private:
    uint32_t m_tag;
};

// The console's output while it lives.
class LogCapture
{
  public:
    LogCapture() : m_saved(g_ReleaseConsole) { g_ReleaseConsole = &m_capture; }
    ~LogCapture() { g_ReleaseConsole = m_saved; }
    const std::string& Text() const { return m_capture.text; }
    int Count(const std::string& line) const
    {
        int n = 0;
        for (size_t at = m_capture.text.find(line); at != std::string::npos; at = m_capture.text.find(line, at + 1))
            ++n;
        return n;
    }

  private:
    kit::CaptureConsole m_capture;
    tagIConsole* m_saved;
};
} // namespace seqkit
