// stand-in: the units the sockets and servers call that are not built yet: reliable UDP, the
// WebSocket client, WebSocket framing and upgrade, TLS, and the remote debugger's packets and its
// connect and disconnect steps. Each is weak, so the real unit replaces it by being linked in; each
// does the least its caller needs: WebSocket and reliable sends fail, nothing is received through
// them, and the debugger's steps do nothing.
#include "Files/Base/StandIn.h"
#include "Files/Networking/zvServer.h"
#include "Files/Networking/zvSocket.h"

// stand-in: reliable UDP. A sequenced send fails; a datagram on a reliable socket delivers nothing.
STAND_IN int32_t Rely_Send(int32_t socketId, const char* address, int32_t port, int32_t bufferId, int32_t size)
{
    return -1;
}
STAND_IN bool Rely_Receive(int32_t socketId, const uint8_t* datagram, int32_t length, const char* sender, int32_t port,
                           const uint8_t** payload, int32_t* payloadLength)
{
    return false;
}
STAND_IN void Rely_Update() {}

// stand-in: the WebSocket client, its URLs and its TLS stream. No URL parses, so types 6 and 7
// fail to connect.
STAND_IN bool WebSocket_ParseURL(zvSocket* socket, const char* text, bool secure, char* host, int32_t hostSize,
                                 int32_t* port)
{
    return false;
}
STAND_IN bool WebSocket_Start(zvSocket* socket)
{
    return false;
}
STAND_IN int32_t WebSocket_ClientConnect(zvSocket* socket)
{
    return -1;
}
STAND_IN bool WebSocket_ClientReceive(zvSocket* socket, const uint8_t** data, int32_t* length, int32_t* messageType)
{
    return false;
}
STAND_IN bool WebSocket_Send(zvSocket* socket, const uint8_t* data, int32_t length, bool asText)
{
    return false;
}
STAND_IN void WebSocket_DestroyClient(zvSocket* socket) {}

// stand-in: WebSocket framing on a server's connection and the server side of the upgrade. No
// frame is read and every upgrade is refused, which drops the connection.
STAND_IN bool WebSocket_ParseFrames(zvSocket* socket, const uint8_t* bytes, int32_t length, WebSocketMessageFn deliver,
                                    void* user)
{
    return false;
}
STAND_IN bool zvServer::WebSocketHandshake(zvSocket* connection, const uint8_t* bytes, int32_t length)
{
    Drop(connection);
    return false;
}

// stand-in: the remote debugger's packets and its steps when its link connects and goes.
STAND_IN void ProcessDebugPacket(zvSocket* connection, Buffer_Standard* reply, const uint8_t* bytes, int32_t length) {}
STAND_IN void Debug_SetPaused(bool paused) {}
STAND_IN void Debug_SetConnected(bool connected) {}
STAND_IN void DebuggerDestroyIPSocket() {}
