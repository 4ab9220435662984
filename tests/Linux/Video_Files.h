// Video fixtures made at test time by the ffmpeg command, with ffmpeg's own NV12 decode of each.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace videofiles
{
constexpr int kW = 96, kH = 64, kRate = 25;

inline std::string VideoDir()
{
    static char dir[64] = {};
    if (dir[0] == 0)
    {
        strcpy(dir, "/tmp/loomcraft-video-XXXXXX");
        if (mkdtemp(dir) == nullptr)
            strcpy(dir, "/tmp");
        else
            std::atexit([] { std::filesystem::remove_all(dir); });
    }
    return dir;
}

inline bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// testsrc2 pictures with a 440 Hz tone: "h264.mp4", "vp8.webm", and "silent.mp4" without sound.
inline std::string Video(const std::string& name)
{
    const std::string path = VideoDir() + "/" + name;
    if (std::ifstream(path).good())
        return path;
    const std::string pictures = "-f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                                 ":rate=" + std::to_string(kRate) + ":duration=2 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
    std::string command = "ffmpeg -y -loglevel error " + pictures;
    if (name == "h264.mp4")
        command += tone + "-c:v libx264 -pix_fmt yuv420p -g 12 -c:a aac -shortest ";
    else if (name == "vp8.webm")
        command += tone + "-c:v libvpx -b:v 1M -g 12 -c:a libvorbis -shortest ";
    else
        command += "-c:v libx264 -pix_fmt yuv420p -g 12 -an ";
    EXPECT_TRUE(Sh(command + path)) << command;
    EXPECT_TRUE(Sh("ffmpeg -y -loglevel error -i " + path + " -pix_fmt nv12 -f rawvideo " + path + ".nv12"));
    return path;
}

// ffmpeg's NV12 decode of picture n: Y rows then interleaved UV rows.
inline std::vector<uint8_t> Reference(const std::string& path, int n)
{
    std::ifstream in(path + ".nv12", std::ios::binary);
    const size_t size = size_t(kW) * kH * 3 / 2;
    std::vector<uint8_t> picture(size);
    in.seekg(std::streamoff(size * size_t(n)));
    in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(size));
    return picture;
}

// The picture's two planes packed as the reference is.
inline std::vector<uint8_t> Planes(const AVFrame* frame)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < frame->height; ++y)
        out.insert(out.end(), frame->data[0] + y * frame->linesize[0], frame->data[0] + y * frame->linesize[0] + frame->width);
    for (int y = 0; y < frame->height / 2; ++y)
        out.insert(out.end(), frame->data[1] + y * frame->linesize[1], frame->data[1] + y * frame->linesize[1] + frame->width);
    return out;
}

} // namespace videofiles
