// stand-in: the units the sockets and servers call that are not built yet: the remote debugger's
// packets and its connect and disconnect steps. Each is weak, so the real unit replaces it by being
// linked in; each does the least its caller needs: the debugger's steps do nothing.
#include "Files/Base/StandIn.h"
#include "Files/Networking/zvServer.h"
#include "Files/Networking/zvSocket.h"

// stand-in: the remote debugger's packets and its steps when its link connects and goes.
STAND_IN void ProcessDebugPacket(zvSocket* connection, Buffer_Standard* reply, const uint8_t* bytes, int32_t length) {}
STAND_IN void Debug_SetPaused(bool paused) {}
STAND_IN void Debug_SetConnected(bool connected) {}
STAND_IN void DebuggerDestroyIPSocket() {}
