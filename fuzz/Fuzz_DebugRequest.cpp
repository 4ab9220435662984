// The debugger's request reader: the input's first word picks the command, the rest is its body,
// handed to the dispatch as one packet of the tool's link. Counts and lengths inside the body are
// whatever the input says; nothing may be read or allocated beyond the packet.
#include <string>

#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Run/Run_Main.h"

namespace
{
std::string Word(uint32_t w)
{
    return std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
}
} // namespace

FUZZ_TARGET(DebugRequest)
{
    FuzzQuiet quiet;
    if (size < 1) return 0;
    // The command in 0..23 (unknown ones included); Quit is left out, it only sets a flag, and so
    // are Watches, which run the tool's code (its linker has a target of its own, DebugBlock).
    uint32_t command = data[0] % 24;
    if (command == DEBUG_QUIT || command == DEBUG_WATCHES) command = DEBUG_PING;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string packet = Word(DEBUG_PACKET_MAGIC) + Word(DEBUG_PACKET_MARK) +
                               Word(uint32_t(DEBUG_PACKET_HEADER_SIZE + body.size())) + Word(command) + body;
    // A link without a descriptor: replies are built in full and their sends fail quietly.
    zvSocket link(0);
    link.m_debuggerLink = true;
    Buffer_Standard reply(1024, BUFFER_GROW, 1);
    link.m_auxBuffer = &reply;
    ProcessDebugPacket(&link, &reply, reinterpret_cast<const uint8_t*>(packet.data()), int32_t(packet.size()));
    // Packets cut below their header never reach a command.
    for (size_t cut = 0; cut < DEBUG_PACKET_HEADER_SIZE && cut < packet.size(); cut += 5)
        ProcessDebugPacket(&link, &reply, reinterpret_cast<const uint8_t*>(packet.data()), int32_t(cut));
    link.m_auxBuffer = nullptr;
    g_DebuggerPaused = false;
    g_Debugger.breakpointsReceived = false;
    return 0;
}
