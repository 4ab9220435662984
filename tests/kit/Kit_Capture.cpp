/*
 * Captures standard output at descriptor level in an unlinked temporary file, makes scratch
 * directories that are removed with their object, and reads whole files. The first Text() call
 * ends the capture and restores the old descriptor; later calls return the stored text. The
 * destructor calls it too, so output is restored even if nobody asked for the text.
 */
#include "kit/Kit_Capture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kit
{
StdoutCapture::StdoutCapture()
{
    // Output buffered earlier must go to the old target before the switch, or it would land in the
    // capture.
    fflush(stdout);
    char name[] = "/tmp/kit_stdout_XXXXXX";
    m_file = mkstemp(name);
    if (m_file < 0) abort();
    unlink(name);
    m_saved = dup(1);
    dup2(m_file, 1);
}

StdoutCapture::~StdoutCapture()
{
    Text();
}

std::string StdoutCapture::Text()
{
    if (m_saved < 0) return m_text;
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
    m_saved = -1;
    std::string text;
    char buffer[4096];
    lseek(m_file, 0, SEEK_SET);
    for (ssize_t n; (n = read(m_file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(m_file);
    m_text = text;
    return m_text;
}

TempDir::TempDir()
{
    char name[] = "/tmp/kit_dir_XXXXXX";
    if (mkdtemp(name) == nullptr) abort();
    m_path = name;
}

TempDir::TempDir(const std::string& parent)
{
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    std::string name = parent + "/kit_dir_XXXXXX";
    if (mkdtemp(name.data()) == nullptr) abort();
    m_path = name;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace kit
