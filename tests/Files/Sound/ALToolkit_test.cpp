/*
 * Checks how WAV images in memory become mixer buffers, using files made by sox, system sound
 * files and images built by hand. The small byte writers are nested: a format body goes into a
 * chunk, and chunks go into a RIFF image. An image is handed to ALToolkit_BufferFromWAV, which
 * returns a buffer name, or 0 when it refuses; the tests then look that name up in the context's
 * buffer list. Accepted buffers point straight into the image, so the image must stay alive and
 * unchanged while its buffer is inspected.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Sound/ALToolkit.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "kit/Kit_Capture.h"

namespace
{
// A file that can't be opened gives an empty vector, which the callers catch through their size or
// buffer name checks.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes low byte first, as RIFF requires, whatever the byte order of the machine: 44100 is 0xAC44
// and becomes 44 AC 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// One chunk: id, size, body and the pad byte after an odd body.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, int64_t claimedSize = -1)
{
    // Takes exactly four characters, so a shorter id such as "fmt" must be given with its trailing
    // space.
    std::vector<uint8_t> out(id, id + 4);
    // A claimedSize of zero or more goes into the header in place of the true size, which lets a
    // test describe a chunk that lies about its length.
    Put32(out, static_cast<uint32_t>(claimedSize >= 0 ? claimedSize : static_cast<int64_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte is not counted in the size field: a 7-byte body is announced as 7 but takes up
    // 8.
    if (body.size() % 2 == 1)
        out.push_back(0);
    return out;
}

// Builds the 16-byte body of a PCM-style format chunk, with optional extra bytes after it. The
// values are not checked, so tests can also describe formats that must be refused.
std::vector<uint8_t> Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extension = 0)
{
    std::vector<uint8_t> body;
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    Put32(body, rate * channels * bits / 8);
    Put16(body, static_cast<uint16_t>(channels * bits / 8));
    Put16(body, bits);
    // The extension counts the bytes beyond the first 16, including its own 2-byte length word.
    // With 3 the body is 19 bytes long, the last being 0xEE filler, and Chunk adds a pad byte for
    // the odd size.
    if (extension > 0)
    {
        Put16(body, 0);
        body.resize(16 + extension, 0xEE);
    }
    return body;
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const std::vector<uint8_t>& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    // The RIFF size leaves out the first 8 bytes. A plain header with 400 bytes of samples makes
    // 12 + 24 + 408 = 444 bytes, so the field holds 436.
    const uint32_t size = static_cast<uint32_t>(out.size() - 8);
    memcpy(out.data() + 4, &size, 4);
    return out;
}

// Gives each test a mixer context on a plain device structure, so buffers can be inspected without
// opening audio hardware.
class WavReading : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Mixer_InitPanning(&device);
        context = alcCreateContext(&device, nullptr);
        // The buffer calls work on the current context, and Find searches this same one.
        alcMakeContextCurrent(context);
        (void)alGetError();
    }
    void TearDown() override
    {
        // The context is made non-current before it is destroyed, so the library is not left
        // pointing at freed memory.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        if (!dir.empty())
            kit::CommandOutput("rm -rf '" + dir + "'");
    }
    // Walks the context's linked list to reach the buffer's internal fields. Returns null for an
    // unknown name.
    const MixerBuffer* Find(uint32_t name)
    {
        for (const MixerBuffer* b = context->bufferHead; b != nullptr; b = b->next)
            if (b->name == name)
                return b;
        return nullptr;
    }
    std::string TempDir()
    {
        if (dir.empty())
        {
            // mkdtemp writes the final name into this array, so it can't be a string literal. The
            // folder is made on first use and shared by the rest of the test; if that fails, dir
            // stays empty and TearDown has nothing to remove.
            char pattern[] = "/tmp/loomcraft-wav-XXXXXX";
            if (mkdtemp(pattern) != nullptr)
                dir = pattern;
        }
        return dir;
    }
    // Checks a buffer against the file's own description and raw samples as sox gives them.
    void ExpectMatchesSox(const std::string& path, const std::vector<uint8_t>& image, uint32_t name)
    {
        const MixerBuffer* buffer = Find(name);
        // A fatal assertion here leaves only this helper, so the calling test carries on with its
        // next file.
        ASSERT_NE(buffer, nullptr) << path;
        const int rate = atoi(kit::CommandOutput("soxi -r '" + path + "'").c_str());
        const int channels = atoi(kit::CommandOutput("soxi -c '" + path + "'").c_str());
        const int bits = atoi(kit::CommandOutput("soxi -b '" + path + "'").c_str());
        EXPECT_EQ(buffer->frequency, rate) << path;
        EXPECT_EQ(Mixer_FormatChannels(buffer->format), channels) << path;
        EXPECT_EQ(Mixer_FormatBytes(buffer->format) * 8, bits) << path;
        const std::string raw = TempDir() + "/raw.bin";
        // With no format options sox keeps the file's own sample size and encoding, so its raw
        // output can be compared with the buffer byte for byte.
        kit::CommandOutput("sox '" + path + "' -t raw '" + raw + "'");
        const std::vector<uint8_t> samples = ReadFile(raw);
        // Must stop the helper on a mismatch, because memcmp below reads that many bytes from both
        // sides.
        ASSERT_EQ(static_cast<size_t>(buffer->size), samples.size()) << path;
        EXPECT_EQ(memcmp(buffer->data, samples.data(), samples.size()), 0) << path;
        const uint8_t* data = static_cast<const uint8_t*>(buffer->data);
        EXPECT_TRUE(data >= image.data() && data + buffer->size <= image.data() + image.size())
            << "the samples are used in place, not copied";
    }

    ALCdevice_struct device;
    MixerContext* context = nullptr;
    std::string dir;
};
} // namespace

TEST_F(WavReading, FilesMadeBySox)
{
    if (kit::CommandOutput("command -v sox").empty())
        GTEST_SKIP() << "sox is not installed";
    struct Row
    {
        int channels, bits, rate;
        int32_t format;
    } rows[] = {
        {1, 16, 22050, AL_FORMAT_MONO16}, {2, 16, 22050, AL_FORMAT_STEREO16}, {1, 8, 22050, AL_FORMAT_MONO8},
        {2, 8, 22050, AL_FORMAT_STEREO8}, {1, 16, 44100, AL_FORMAT_MONO16},   {2, 16, 44100, AL_FORMAT_STEREO16},
        {1, 8, 44100, AL_FORMAT_MONO8},   {2, 8, 44100, AL_FORMAT_STEREO8},
    };
    for (const Row& row : rows)
    {
        const std::string path = TempDir() + "/tone_" + std::to_string(row.channels) + "_" + std::to_string(row.bits) +
                                 "_" + std::to_string(row.rate) + ".wav";
        SCOPED_TRACE(path);
        kit::CommandOutput("sox -n -r " + std::to_string(row.rate) + " -b " + std::to_string(row.bits) +
                           " -c " + std::to_string(row.channels) + " '" + path +
                           "' synth 0.1 sine 440 sine 660");
        const std::vector<uint8_t> image = ReadFile(path);
        // 44 bytes are the smallest full header: 12 for RIFF, 24 for the format chunk and 8 for
        // the data header. Anything longer holds samples, so this also catches a sox run that
        // failed.
        ASSERT_GT(image.size(), 44u);
        const uint32_t name = ALToolkit_BufferFromWAV(image.data(), static_cast<int64_t>(image.size()));
        ASSERT_NE(name, 0u);
        EXPECT_EQ(Find(name)->format, row.format);
        // The length is in frames, so the channel count does not matter: a tenth of a second at
        // 22050 Hz is 2205 for mono and stereo alike.
        EXPECT_EQ(Find(name)->length, row.rate / 10);
        ExpectMatchesSox(path, image, name);
    }
    // 32-bit float and 24-bit files are not read.
    for (const char* options : {"-e floating-point -b 32", "-b 24"})
    {
        const std::string path = TempDir() + "/other.wav";
        kit::CommandOutput(std::string("sox -n -r 22050 ") + options + " -c 1 '" + path +
                           "' synth 0.05 sine 440");
        const std::vector<uint8_t> image = ReadFile(path);
        ASSERT_GT(image.size(), 44u) << options;
        EXPECT_EQ(ALToolkit_BufferFromWAV(image.data(), static_cast<int64_t>(image.size())), 0u) << options;
    }
}

TEST_F(WavReading, FilesDebianShips)
{
    DIR* folder = opendir("/usr/share/sounds/alsa");
    if (folder == nullptr)
        GTEST_SKIP() << "/usr/share/sounds/alsa is absent (alsa-utils)";
    if (kit::CommandOutput("command -v sox").empty())
    {
        // GTEST_SKIP returns from the test, so the folder has to be closed first.
        closedir(folder);
        GTEST_SKIP() << "sox is not installed";
    }
    int checked = 0;
    while (dirent* entry = readdir(folder))
    {
        const std::string file = entry->d_name;
        // The length is tested first, since size() - 4 would wrap around for a shorter name. The
        // entries "." and ".." drop out here too.
        if (file.size() < 4 || file.substr(file.size() - 4) != ".wav")
            continue;
        const std::string path = "/usr/share/sounds/alsa/" + file;
        SCOPED_TRACE(path);
        const std::vector<uint8_t> image = ReadFile(path);
        const uint32_t name = ALToolkit_BufferFromWAV(image.data(), static_cast<int64_t>(image.size()));
        ASSERT_NE(name, 0u);
        ExpectMatchesSox(path, image, name);
        ++checked;
    }
    closedir(folder);
    // Without this a folder holding no WAV files would pass with nothing checked.
    EXPECT_GT(checked, 0);
}

TEST_F(WavReading, ChunkLayouts)
{
    // The fill value is nonzero so that the first sample byte can show that the pointer landed on
    // the sample body and not on header bytes.
    const std::vector<uint8_t> mono16(400, 0x11);
    // Some refusals hang on a few bytes: 6 bytes of 16-bit stereo are one and a half 4-byte
    // frames. The huge LIST size puts the next chunk at 44 + 0xFFFFFFF0, which in 32 bits would
    // wrap to 28 and land back inside the image.
    struct Row
    {
        const char* what;
        std::vector<uint8_t> image;
        int32_t format; // 0: no buffer
        int32_t size;
    } rows[] = {
        {"44-byte header, mono 16-bit at 22050", Riff({Chunk("fmt ", Format(1, 1, 22050, 16)), Chunk("data", mono16)}), AL_FORMAT_MONO16, 400},
        {"odd LIST chunk and its pad byte before data", Riff({Chunk("fmt ", Format(1, 2, 44100, 16)), Chunk("LIST", std::vector<uint8_t>(7, 'x')), Chunk("data", mono16)}), AL_FORMAT_STEREO16, 400},
        {"18-byte fmt chunk with an extension", Riff({Chunk("fmt ", Format(1, 1, 8000, 8, 2)), Chunk("data", mono16)}), AL_FORMAT_MONO8, 400},
        {"odd fmt extension, padded", Riff({Chunk("fmt ", Format(1, 2, 8000, 8, 3)), Chunk("data", mono16)}), AL_FORMAT_STEREO8, 400},
        {"chunks after data are never read", Riff({Chunk("fmt ", Format(1, 1, 22050, 16)), Chunk("data", mono16), {'j', 'u', 'n'}}), AL_FORMAT_MONO16, 400},
        {"format tag 3 (float)", Riff({Chunk("fmt ", Format(3, 1, 22050, 32)), Chunk("data", mono16)}), 0, 0},
        {"24 bits per sample", Riff({Chunk("fmt ", Format(1, 1, 22050, 24)), Chunk("data", std::vector<uint8_t>(300, 0))}), 0, 0},
        {"three channels", Riff({Chunk("fmt ", Format(1, 3, 22050, 16)), Chunk("data", std::vector<uint8_t>(600, 0))}), 0, 0},
        {"data before fmt", Riff({Chunk("data", mono16), Chunk("fmt ", Format(1, 1, 22050, 16))}), 0, 0},
        {"no fmt at all", Riff({Chunk("data", mono16)}), 0, 0},
        {"fmt chunk shorter than 16 bytes", Riff({Chunk("fmt ", std::vector<uint8_t>(14, 1)), Chunk("data", mono16)}), 0, 0},
        {"6 bytes of stereo 16-bit", Riff({Chunk("fmt ", Format(1, 2, 22050, 16)), Chunk("data", std::vector<uint8_t>(6, 0))}), 0, 0},
        {"empty data", Riff({Chunk("fmt ", Format(1, 1, 22050, 16)), Chunk("data", {})}), 0, 0},
        {"data claiming more than the image", Riff({Chunk("fmt ", Format(1, 1, 22050, 16)), Chunk("data", mono16, 100000)}), 0, 0},
        {"a chunk size past 4 GB", Riff({Chunk("fmt ", Format(1, 1, 22050, 16)), Chunk("LIST", mono16, 0xFFFFFFF0u), Chunk("data", mono16)}), 0, 0},
        {"no data chunk", Riff({Chunk("fmt ", Format(1, 1, 22050, 16))}), 0, 0},
        {"not RIFF", std::vector<uint8_t>{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0, 0},
        {"not WAVE", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, 0, 0},
        {"shorter than a header", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0}, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const uint32_t name = ALToolkit_BufferFromWAV(row.image.data(), static_cast<int64_t>(row.image.size()));
        if (row.format == 0)
        {
            EXPECT_EQ(name, 0u);
            (void)alGetError();
            // A refused image has no buffer to look at, so the row ends here with the error state
            // emptied for the next one.
            continue;
        }
        ASSERT_NE(name, 0u);
        const MixerBuffer* buffer = Find(name);
        EXPECT_EQ(buffer->format, row.format);
        EXPECT_EQ(buffer->size, row.size);
        const uint8_t* data = static_cast<const uint8_t*>(buffer->data);
        EXPECT_EQ(data[0], 0x11);
        const char tag[] = "data";
        // Finds the first "data" in the image; the chunks in front of it in the accepted rows
        // don't contain those letters. Adding 8 steps over the id and the size to the first
        // sample.
        const auto chunk = std::search(row.image.begin(), row.image.end(), tag, tag + 4);
        EXPECT_EQ(data, row.image.data() + (chunk - row.image.begin()) + 8) << "the body of the data chunk, in place";
    }
    // A null image is refused even when the size given with it is not zero.
    EXPECT_EQ(ALToolkit_BufferFromWAV(nullptr, 100), 0u);
}
