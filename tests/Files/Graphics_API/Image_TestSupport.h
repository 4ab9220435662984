// Shared by the image decoder tests: files, shell tools (ImageMagick, libjpeg's cjpeg, gifsicle)
// and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace imagetest
{

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Standard output of a shell command; ok says whether it exited with 0.
inline std::vector<uint8_t> RunCommand(const std::string& command, bool* ok = nullptr)
{
    std::vector<uint8_t> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
    {
        if (ok)
            *ok = false;
        return out;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    int status = pclose(p);
    if (ok)
        *ok = status == 0;
    return out;
}

// ImageMagick's convert itself, not any wrapper earlier on the path.
inline std::string Convert()
{
    return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

// Netpbm files that every tool reads: P6 (RGB), P5 (grey) and P7 (RGBA) from RGBA pixels.
inline void WriteNetpbm(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, int channels)
{
    std::string header;
    if (channels == 4)
        header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        header = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (int c = 0; c < channels; ++c)
            bytes.push_back(rgba[i * 4 + size_t(c)]);
    WriteFile(path, bytes);
}

// A scratch directory for one test, removed with it.
class ScratchDir
{
  public:
    ScratchDir()
    {
        char pattern[] = "/tmp/loomcraft-image-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "/tmp";
    }
    ~ScratchDir()
    {
        if (m_path != "/tmp")
            RunCommand("rm -rf '" + m_path + "'");
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

} // namespace imagetest
