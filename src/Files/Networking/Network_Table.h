// The 64 slots behind the socket and server ids that scripts see, their lock, the per-frame network
// step and the network events (asynchronous event 68).
#pragma once

#include <cstdint>

class zvSocket;
class zvServer;
class Mutex;

constexpr int32_t NETWORK_SLOT_COUNT = 64;
constexpr int32_t NETWORK_EVENT = 68;

struct SocketSlot
{
    bool used = false;
    bool ownedByServer = false;
    zvSocket* socket = nullptr;
    zvServer* server = nullptr;
};
extern SocketSlot g_SocketSlots[NETWORK_SLOT_COUNT];

// "SocketMutex", made on first use.
Mutex& Network_Mutex();
void Network_Lock();
void Network_Unlock();
struct NetworkLock
{
    NetworkLock() { Network_Lock(); }
    ~NetworkLock() { Network_Unlock(); }
    NetworkLock(const NetworkLock&) = delete;
    NetworkLock& operator=(const NetworkLock&) = delete;
};

int32_t Network_AllocSlot();
void FreeSocket(int32_t id);
int32_t Network_FreeSocketOf(zvSocket* socket);
void Network_PollServers();
void Network_Poll();
void Network_PostConnectEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
void Network_PostConnectResult(int32_t socketId, bool succeeded);
// A message type of 0 or less adds no "message_type".
void Network_PostDataEvent(int32_t socketId, int32_t bufferId, int32_t size, int32_t messageType);
void Network_Shutdown();

// The socket a script id names: the slot's socket or its server's listening socket; null when the
// id is out of range or the slot is free.
zvSocket* Network_UsableSocket(int32_t id);
