// Connecting a client socket, at once or over the following frames, and the client side of the
// connection handshake by which engine peers recognise each other.
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zvSocket.h"
#include "Platform/Timing.h"

namespace
{
uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(uint8_t* p, uint32_t w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

// Drops the fraction: 5000999 microseconds count as 5000 ms, so a time-out of 5000 has not yet
// passed.
long long Ms(int64_t microseconds)
{
    return static_cast<long long>(microseconds / 1000);
}

// Whether the step has used up the connect time-out, logging the time-out when it has.
bool StepTimedOut(zvSocket* s, int step)
{
    // The clock runs from the step's own start, not from the connection's as in TimedOut.
    const int64_t now = Timing_Time();
    if (Ms(now - s->m_handshakeStepStart) <= g_network_connect_timeout) return false;
    if (step == 1)
        ReleaseLog("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", s->m_socketId,
                   static_cast<long long>(s->m_handshakeStepStart), static_cast<long long>(now));
    else
        ReleaseLog("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", s->m_socketId,
                   static_cast<long long>(s->m_handshakeStepStart), static_cast<long long>(now));
    return true;
}

// The next handshake message of exactly `size` bytes: 1 waiting, 0 failed, 2 read into `out`.
int32_t ReadStep(zvSocket* s, uint8_t* out, int32_t size)
{
    if (!SocketType_IsWebSocket(s->m_type))
    {
        // A partial message stays in the system's buffer until all of it has arrived, so nothing
        // needs keeping between calls. Reading exactly this size also leaves whatever follows for
        // the packet reader.
        if (s->BytesAvailable() < size) return 1;
        return s->Read(out, size, 0) < size ? 0 : 2;
    }
    const uint8_t* data = nullptr;
    int32_t length = 0, type = 0;
    if (!WebSocket_ClientReceive(s, &data, &length, &type)) return 1;
    // A WebSocket message arrives whole, so one of another length cannot be completed later and
    // fails at once.
    if (length != size) return 0;
    memcpy(out, data, size_t(size));
    return 2;
}

void EndHandshakeFailed(zvSocket* s)
{
    s->DestroyWebSocketClient();
    s->Close();
}
} // namespace

// Measures from the start of the attempt, so the connect and the WebSocket opening share one
// allowance, while the handshake steps use their own clock.
bool zvSocket::TimedOut() const
{
    return Ms(Timing_Time() - m_connectStart) > g_network_connect_timeout;
}

// May be called when there is no record. Clearing the opening flag also keeps UpdateConnect from
// polling a client that is gone.
void zvSocket::DestroyWebSocketClient()
{
    if (m_webSocketClient != nullptr) WebSocket_DestroyClient(this);
    m_webSocketClient = nullptr;
    m_webSocketOpening = false;
}

// Sends the answer once the greeting matches byte for byte. It passes on ReadStep's codes, so 1
// leaves everything unchanged and the step is simply tried again on the next call.
int32_t ProcessLCSHandshakeData1(zvSocket* s)
{
    uint8_t greeting[HANDSHAKE_GREETING_SIZE];
    const int32_t r = ReadStep(s, greeting, HANDSHAKE_GREETING_SIZE);
    if (r != 2) return r;
    if (memcmp(greeting, HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE) != 0) return 0;
    uint8_t answer[HANDSHAKE_ANSWER_SIZE];
    PutWord(answer, HANDSHAKE_CLIENT_SIG_A);
    PutWord(answer + 4, HANDSHAKE_CLIENT_SIG_B);
    PutWord(answer + 8, uint32_t(HANDSHAKE_ANSWER_SIZE));
    PutWord(answer + 12, 0);
    // The answer goes without a packet header on both paths. SendPacket signals failure by a
    // negative value, while Write must report every byte.
    if (SocketType_IsWebSocket(s->m_type)) return s->SendPacket(answer, HANDSHAKE_ANSWER_SIZE, false, false) < 0 ? 0 : 2;
    return s->Write(answer, HANDSHAKE_ANSWER_SIZE) == HANDSHAKE_ANSWER_SIZE ? 2 : 0;
}

int32_t ProcessLCSHandshakeData2(zvSocket* s)
{
    uint8_t reply[HANDSHAKE_REPLY_SIZE];
    const int32_t r = ReadStep(s, reply, HANDSHAKE_REPLY_SIZE);
    if (r != 2) return r;
    const uint32_t a = Word(reply), b = Word(reply + 4), size = Word(reply + 8);
    if (a == HANDSHAKE_SERVER_SIG_A && b == HANDSHAKE_SERVER_SIG_B && size == uint32_t(HANDSHAKE_REPLY_SIZE))
    {
        ReleaseLog("ProcessLCSHandshakeData2 returning true %d\n", s->m_socketId);
        return 2;
    }
    ReleaseLog("ProcessLCSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int32_t(a), int32_t(b), int32_t(size));
    return 0;
}

// Advances at most one state per call and does not wait for bytes to arrive, so callers repeat it
// while it returns 1: ConnectWrap in its loop, UpdateConnect on its later calls.
int32_t ProcessLCSHandshake(zvSocket* s)
{
    switch (s->m_handshakeState)
    {
    case eHandshake_Start:
        s->m_handshakeStepStart = Timing_Time();
        if (!s->m_handshakeEnabled)
        {
            ReleaseLog("ProcessLCSHandshake shouldn't happen %d\n", s->m_socketId);
            return 2;
        }
        ReleaseLog("Starting LCS handshake for socket(%d) at t=%lld\n", s->m_socketId,
                   static_cast<long long>(s->m_handshakeStepStart));
        s->m_handshakeState = eHandshake_AwaitingGreeting;
        return 1;
    case eHandshake_AwaitingGreeting:
    {
        const int32_t r = ProcessLCSHandshakeData1(s);
        if (r == 0)
        {
            ReleaseLog("Socket(%d): Handshake step 1 failed (format mismatch).\n", s->m_socketId);
            return 0;
        }
        if (r == 2)
        {
            ReleaseLog("Socket(%d): Handshake step 1 completed.\n", s->m_socketId);
            // Each step gets the full time-out, so with 5000 ms the two together may last about 10
            // seconds.
            s->m_handshakeStepStart = Timing_Time();
            s->m_handshakeState = eHandshake_AwaitingReply;
        }
        // The bytes are looked at before the clock, so a message that has already arrived is still
        // taken after the time has run out.
        return StepTimedOut(s, 1) ? 0 : 1;
    }
    case eHandshake_AwaitingReply:
    {
        const int32_t r = ProcessLCSHandshakeData2(s);
        if (r == 0)
        {
            ReleaseLog("Socket(%d): Handshake step 2 failed (format mismatch).\n", s->m_socketId);
            return 0;
        }
        if (r == 2)
        {
            ReleaseLog("Socket(%d): Handshake completed.\n", s->m_socketId);
            return 2;
        }
        return StepTimedOut(s, 2) ? 0 : 1;
    }
    default:
        return 1;
    }
}

int32_t zvSocket::ConnectWrap(const char* text, int32_t port, bool withHandshake)
{
    char host[256];
    // Holds at most 255 characters and cuts a longer name; null becomes an empty one. For
    // WebSocket types the same buffer is handed to the URL parser to receive the host.
    snprintf(host, sizeof host, "%s", text != nullptr ? text : "");
    if (SocketType_IsWebSocket(m_type))
    {
        int32_t urlPort = port;
        if (!WebSocket_ParseURL(this, text, m_type == eSocketType_wss, host, int32_t(sizeof host), &urlPort))
        {
            ReleaseLog("Unable to parse WebSocket URL '%s'\n", text != nullptr ? text : "");
            return -1;
        }
        // A port given by the caller wins over the URL's: 9000 stays 9000, while 0 takes the one
        // parsed.
        port = port != 0 ? port : urlPort;
    }
    m_handshakeWanted = m_handshakeEnabled = withHandshake;
    m_connectStart = Timing_Time();
    int32_t r = Connect(host, port);
    if (r != 0)
    {
        // Callers get a negative result for every failure, so a positive code becomes -1.
        if (r > 0) r = -1;
        ReleaseLog("Socket ConnectWrap failed error:%d\n", r);
        return r;
    }
    // Here 0 means only that the attempt has begun; UpdateConnect carries it on and reports the
    // outcome through Network_PostConnectResult.
    if (g_network_async_connect)
    {
        ReleaseLog("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", int(withHandshake),
                   m_socketId);
        return 0;
    }
    if (SocketType_IsWebSocket(m_type))
    {
        if (!WebSocket_Start(this))
        {
            Close();
            return -1;
        }
        ReleaseLog("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_socketId, host);
        int32_t state;
        while ((state = WebSocket_ClientConnect(this)) == 0)
        {
            if (TimedOut())
            {
                DestroyWebSocketClient();
                Close();
                return -1;
            }
            // The peer may be a server in this same process, which could not answer while this
            // loop holds the thread.
            Network_PollServers();
        }
        m_webSocketOpening = false;
        if (state != 1)
        {
            DestroyWebSocketClient();
            Close();
            return -1;
        }
    }
    if (m_handshakeWanted)
    {
        m_handshakeState = eHandshake_Start;
        for (;;)
        {
            const int32_t h = ProcessLCSHandshake(this);
            if (h == 2) break;
            if (h == 0)
            {
                EndHandshakeFailed(this);
                return -1;
            }
            // Our own server may be the peer: serve it, then wait a moment for the next bytes
            // rather than spinning.
            Network_PollServers();
            // Wakes as soon as bytes come, or after about 1 ms, so the step's time-out is checked
            // again even if the peer stays silent.
            pollfd p{m_handle, POLLIN, 0};
            poll(&p, 1, 1);
        }
    }
    ReleaseLog("Socket(%d): Synchronous connection completed\n", m_socketId);
    return 0;
}

// Carries a connection through up to three stages: connect, WebSocket opening, handshake. They are
// separate tests in that order, so one that finishes can lead into the next within the same call.
// A stage still waiting returns, and each ending posts one result.
void zvSocket::UpdateConnect()
{
    if (m_connecting)
    {
        const int32_t r = CheckConnect();
        if (r == 0)
        {
            if (!TimedOut()) return;
            ReleaseLog("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_socketId,
                       static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
            // Cleared along with the close, so that a later call does not check the closed handle
            // and report the failure again.
            m_connecting = false;
            Close();
            Network_PostConnectResult(m_socketId, false);
            return;
        }
        m_connecting = false;
        if (r < 0)
        {
            Close();
            Network_PostConnectResult(m_socketId, false);
            return;
        }
        if (SocketType_IsWebSocket(m_type))
        {
            // On success nothing is posted yet, because the WebSocket still has to open.
            if (!WebSocket_Start(this))
            {
                Close();
                Network_PostConnectResult(m_socketId, false);
                return;
            }
        }
        else if (m_handshakeWanted)
        {
            // The result waits for the handshake, which the last block starts in this same call.
            m_handshakeState = eHandshake_Start;
            m_handshakePending = true;
        }
        else
            Network_PostConnectResult(m_socketId, true);
    }
    if (m_webSocketOpening)
    {
        const int32_t r = WebSocket_ClientConnect(this);
        if (r == 0)
        {
            if (!TimedOut()) return;
            ReleaseLog("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_socketId,
                       static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
            DestroyWebSocketClient();
            Network_PostConnectResult(m_socketId, false);
            return;
        }
        if (r < 0)
        {
            DestroyWebSocketClient();
            Network_PostConnectResult(m_socketId, false);
            return;
        }
        m_webSocketOpening = false;
        if (m_handshakeWanted)
        {
            m_handshakeState = eHandshake_Start;
            m_handshakePending = true;
        }
        else
            Network_PostConnectResult(m_socketId, true);
    }
    if (m_handshakePending)
    {
        const int32_t r = ProcessLCSHandshake(this);
        if (r == 1) return;
        // Only 0 or 2 gets here, so the handshake is over either way; a failure closes the socket
        // before the false result is posted.
        m_handshakePending = false;
        if (r == 0) EndHandshakeFailed(this);
        Network_PostConnectResult(m_socketId, r == 2);
    }
}
