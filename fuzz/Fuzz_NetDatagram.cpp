// A received datagram or packet turned into a data event: a header announcing more than the bytes
// hold is dropped, and no payload reaches past the end.
#include "Fuzz.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(NetDatagram)
{
    FuzzQuiet quiet;
    // A copy of exactly the input's size, so a read past its end is caught.
    const int32_t length = int32_t(size);
    auto* bytes = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(size > 0 ? size : 1));
    if (size > 0) memcpy(bytes, data, size);
    const uint8_t* payload = nullptr;
    int32_t payloadLength = 0;
    if (Network_PacketPayload(bytes, length, &payload, &payloadLength) &&
        (payload < bytes || payloadLength < 0 || payload + payloadLength > bytes + length))
        __builtin_trap();
    zvSocket socket(eSocketType_udp);
    socket.PostData(length, bytes, 0);
    Async_DeletePending();
    MEM_FREE(bytes);
    return 0;
}
