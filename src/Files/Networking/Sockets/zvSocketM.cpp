// The operating-system end of every endpoint: BSD sockets over IPv4. Nothing here locks; callers
// hold SocketMutex where they need it. Readiness is asked with poll(), never select(), so handles
// of 1024 and above work; sends use MSG_NOSIGNAL, so a closed peer never ends the process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Networking/zvSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Gives zvSocket its kernel calls: making handles, looking up hosts, connecting, moving bytes and
// closing. A server goes through CreateServerSocket, Bind, Listen and Accept; a client goes
// through Connect, which either waits for the outcome or leaves it to CheckConnect. The shared
// state is m_handle, where -1 means no socket, and Close puts it back to that. Resolve supplies
// Connect, SendTo and ResolveToText with an address that they must delete. Network_LastError keeps
// the code of the latest lookup or connect.
int32_t Network_LastError = 0;
// Milliseconds; 0 or less makes Connect look once without waiting.
int32_t g_network_connect_timeout = 50000;
bool g_network_async_connect = false;
bool g_network_started = false;
// Already in network byte order, so Broadcast stores it unconverted.
in_addr_t g_NetworkBroadcastAddress = htonl(INADDR_BROADCAST);
// A replacement must return results that freeaddrinfo can release, since Resolve frees them that
// way.
NetworkResolverFn g_NetworkResolver = getaddrinfo;
// Counts the send() calls in Write that took only part of what was left.
int64_t g_NetworkShortWrites = 0;

namespace
{
// Waits for the events for at most the milliseconds (negative: no limit); the poll() result.
int WaitFor(int handle, short events, int milliseconds, short* revents)
{
    pollfd p{handle, events, 0};
    int r;
    do
        r = poll(&p, 1, milliseconds);
    while (r < 0 && errno == EINTR);
    *revents = p.revents;
    return r;
}

int PendingError(int handle)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a caller must keep the result instead of asking twice.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

timeval TimeValue(int32_t milliseconds)
{
    // Zero means no time limit to the socket options, so a negative value asks for that too. 2500
    // becomes 2 s and 500000 microseconds.
    if (milliseconds < 0) milliseconds = 0;
    return timeval{milliseconds / 1000, (milliseconds % 1000) * 1000};
}
} // namespace

int32_t zvSocket::Startup()
{
    return 0;
}

void zvSocket::CreateSocket()
{
    // Every type but UDP gets a TCP stream, WebSockets included.
    if (m_type == eSocketType_udp)
        m_handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    else
        m_handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_handle < 0) m_handle = -1;
}

int32_t zvSocket::CreateServerSocket()
{
    int kind;
    if (m_type == eSocketType_tcp || m_type == eSocketType_ws)
        kind = SOCK_STREAM;
    else if (m_type == eSocketType_udp)
        kind = SOCK_DGRAM;
    else
        return -1;
    // An existing handle is kept and only has its options set.
    if (m_handle < 0)
    {
        m_handle = socket(AF_INET, kind | SOCK_CLOEXEC, kind == SOCK_DGRAM ? IPPROTO_UDP : 0);
        if (m_handle < 0)
        {
            m_handle = -1;
            ReleaseLog("Error: Can't create socket\n");
            return -1;
        }
    }
    if (kind == SOCK_STREAM)
    {
        // Small writes go out at once instead of being held back to be joined with later ones.
        const int on = 1;
        int r = setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (r != 0) return r;
        // The debugger's listening socket closes abortively, the others normally.
        const linger l{m_debuggerLink ? 1 : 0, 0};
        r = setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (r != 0) return r;
    }
    // Lets Accept return at once when nobody is waiting.
    int nonBlocking = 1;
    if (ioctl(m_handle, FIONBIO, &nonBlocking) != 0) ReleaseLog("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(m_readTimeout, m_writeTimeout);
}

int32_t zvSocket::Bind(const sockaddr* address, socklen_t length)
{
    const int r = bind(m_handle, address, length);
    if (r != 0)
    {
        const int port = length >= sizeof(sockaddr_in) ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) : 0;
        ReleaseLog("Error: Socket %d Can't bind port %d -- %d\n", m_handle, port, errno);
    }
    return r;
}

int32_t zvSocket::Listen(int32_t backlog)
{
    const int r = listen(m_handle, backlog);
    if (r != 0) ReleaseLog("Error: Can't listen to socket\n");
    return r;
}

int zvSocket::Accept()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Accepted connections are non-blocking from the start: a server's reads never wait.
    const int handle = accept4(m_handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // With a non-blocking listening socket this also covers an empty queue. A handle that is
    // returned belongs to the caller, who must close it.
    if (handle < 0) return -1;
    m_acceptAddressLength = length < sizeof m_acceptAddress ? length : socklen_t(sizeof m_acceptAddress);
    memcpy(m_acceptAddress, &peer, m_acceptAddressLength);
    return handle;
}

int32_t zvSocket::Read(void* buffer, int32_t size, int32_t flags)
{
    // Size 0 is refused because recv() would return 0, which on a stream otherwise means that the
    // peer has closed.
    if (m_handle < 0 || size <= 0) return -1;
    ssize_t n;
    do
        n = recv(m_handle, buffer, size_t(size), flags);
    while (n < 0 && errno == EINTR);
    return int32_t(n);
}

int32_t zvSocket::ReadFrom(void* buffer, int32_t size, int32_t flags, const char** senderText, int32_t* senderPort)
{
    // One buffer serves every socket: the sender's text lasts only until the next ReadFrom, so
    // copy it to keep it.
    static char text[INET_ADDRSTRLEN];
    text[0] = '\0';
    *senderText = text;
    *senderPort = 0;
    if (m_handle < 0) return -1;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    // Unlike Read, size 0 is let through: on a datagram socket it still takes one datagram off the
    // queue, unless the flags ask to peek. A result of 0 can also be an empty datagram.
    do
        n = recvfrom(m_handle, buffer, size_t(size > 0 ? size : 0), flags, reinterpret_cast<sockaddr*>(&from), &length);
    while (n < 0 && errno == EINTR);
    // When no sender address is filled in, the family stays 0 and the caller gets an empty text
    // and port 0.
    if (n >= 0 && from.sin_family == AF_INET)
    {
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        *senderPort = ntohs(from.sin_port);
    }
    return int32_t(n);
}

int32_t zvSocket::Write(const void* data, int32_t length)
{
    if (m_handle < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t done = 0;
    while (done < length)
    {
        const ssize_t n = send(m_handle, bytes + done, size_t(length - done), MSG_NOSIGNAL);
        if (n > 0)
        {
            done += int32_t(n);
            // If send() takes 600 of 1000 bytes, done is 600 and this counts one short write; the
            // next turn offers the other 400.
            if (done < length) ++g_NetworkShortWrites;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // The peer reads slowly: wait for room, but no longer than the write time-out without progress.
            short revents = 0;
            const int r = WaitFor(m_handle, POLLOUT, m_writeTimeout > 0 ? m_writeTimeout : -1, &revents);
            // If an error is reported along with the room, the next send() meets it and ends the
            // loop.
            if (r > 0 && (revents & POLLOUT) != 0) continue;
        }
        break;
    }
    // A failure after some progress returns the bytes sent, so compare the result with length; -1
    // means that nothing went out.
    return done > 0 || length == 0 ? done : -1;
}

int32_t zvSocket::BytesAvailable() const
{
    if (m_handle < 0) return 0;
    int count = 0;
    // On a stream this is all that is queued, on a UDP socket the size of the next datagram. A
    // failure reads as 0, the same as no data.
    if (ioctl(m_handle, FIONREAD, &count) != 0) return 0;
    return count > 0 ? count : 0;
}

void zvSocket::Close()
{
    if (m_handle >= 0)
    {
        // Ends the connection in both directions even if another descriptor still refers to it.
        shutdown(m_handle, SHUT_RDWR);
        close(m_handle);
    }
    // Makes a second Close harmless: the system may already have given the old number to another
    // file.
    m_handle = -1;
}

int32_t zvSocket::CheckConnect()
{
    if (m_handle < 0) return -1;
    short revents = 0;
    // Zero milliseconds, so this never waits. The answer is 1 for connected, 0 for still under way
    // and -1 for failed.
    const int r = WaitFor(m_handle, POLLOUT, 0, &revents);
    if (r == 0) return 0;
    if (r < 0) return -1;
    // A refused connect also shows up as writable, so the error must be looked at before POLLOUT
    // is believed.
    if (PendingError(m_handle) != 0) return -1;
    return (revents & POLLOUT) != 0 ? 1 : -1;
}

int32_t zvSocket::SetTimeouts(int32_t readTimeout, int32_t writeTimeout)
{
    // Kept as fields because Write does its own waiting with m_writeTimeout; the kernel's
    // time-outs have no effect on a non-blocking handle.
    m_readTimeout = readTimeout;
    m_writeTimeout = writeTimeout;
    const timeval r = TimeValue(readTimeout), w = TimeValue(writeTimeout);
    int result = setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
    if (result != 0) return result;
    return setsockopt(m_handle, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
}

int32_t zvSocket::SetLingerOff()
{
    // With lingering off, close() returns at once and the system still tries to deliver queued
    // data.
    const linger l{0, 0};
    return setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

sockaddr_in* zvSocket::Resolve(const char* host)
{
    if (host == nullptr) host = "";
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    in_addr address{};
    // A numeric address needs no lookup, so the resolver is not called. The port stays 0 for the
    // caller to set.
    if (inet_pton(AF_INET, host, &address) == 1)
    {
        Network_LastError = 0;
        auto* out = new sockaddr_in{};
        out->sin_family = AF_INET;
        out->sin_addr = address;
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    const int code = g_NetworkResolver(host, nullptr, &hints, &results);
    Network_LastError = code;
    if (code != 0 || results == nullptr || results->ai_addr == nullptr || results->ai_addrlen < sizeof(sockaddr_in))
    {
        if (code != 0) ReleaseLog("getaddrinfo(%s) (ipv4) - failed with error %d\n", host, code);
        // Results exist to be freed only when the lookup reported success.
        if (code == 0 && results != nullptr) freeaddrinfo(results);
        // Connect and SendTo return this value on failure, and 0 would read as success.
        if (code == 0) Network_LastError = EAI_FAIL;
        return nullptr;
    }
    auto* out = new sockaddr_in{};
    // Only the first result is used.
    memcpy(out, results->ai_addr, sizeof *out);
    freeaddrinfo(results);
    return out;
}

char* zvSocket::ResolveToText(const char* host)
{
    sockaddr_in* address = Resolve(host);
    if (address == nullptr) return nullptr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    delete address;
    // The local text ends with this call, so the caller gets a duplicate.
    return StringDuplicate(text);
}

int32_t zvSocket::Connect(const char* host, int32_t port)
{
    sockaddr_in* address = Resolve(host);
    if (address == nullptr) return Network_LastError;
    address->sin_port = htons(uint16_t(port));
    // Stores the numeric address, not the host name, and does so before the attempt, so it is
    // there even if connecting fails.
    inet_ntop(AF_INET, &address->sin_addr, m_ip, sizeof m_ip);
    m_port = port;
    int32_t result = 0;
    if (m_handle < 0)
    {
        m_handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (m_handle < 0) m_handle = -1;
    }
    // Kept so that a waited-for connect can put the handle back into its earlier mode.
    m_savedFlags = m_handle >= 0 ? fcntl(m_handle, F_GETFL, 0) : 0;
    if (m_handle < 0 || fcntl(m_handle, F_SETFL, m_savedFlags | O_NONBLOCK) != 0 ||
        (connect(m_handle, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 && errno != EINPROGRESS))
    {
        ReleaseLog("socket error connecting %d\n", errno);
        Close();
        result = -1;
    }
    else if (g_network_async_connect)
    {
        // The 0 returned on this path means only that the connect has begun, and the handle stays
        // non-blocking.
        m_connecting = true;
        m_connectStart = Timing_Time();
    }
    else
    {
        short revents = 0;
        const int r = WaitFor(m_handle, POLLOUT, g_network_connect_timeout > 0 ? g_network_connect_timeout : 0, &revents);
        // The error is asked for only once poll() reports something; after a time-out there is no
        // outcome yet. The results are -1 for a failed connect, -5 for a time-out and -6 when
        // poll() itself fails.
        const int error = r > 0 ? PendingError(m_handle) : 0;
        if (r > 0 && error != 0)
        {
            ReleaseLog("Socket error connecting %d\n", error);
            Close();
            result = -1;
        }
        else if (r > 0)
            fcntl(m_handle, F_SETFL, m_savedFlags);
        else if (r == 0)
        {
            ReleaseLog("Socket timeout connecting\n");
            Close();
            result = -5;
        }
        else
        {
            ReleaseLog("Socket error selecting %d\n", errno);
            Close();
            result = -6;
        }
    }
    delete address;
    Network_LastError = result;
    return result;
}

int32_t zvSocket::Broadcast(int32_t port, const void* data, int32_t length)
{
    if (m_handle < 0)
    {
        m_handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_handle < 0)
        {
            m_handle = -1;
            return -1;
        }
        // The system refuses sends to a broadcast address without this option. It is set only on a
        // handle made here, which later broadcasts then reuse.
        const int on = 1;
        if (setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            ReleaseLog("Error setting SO_BROADCAST\n");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = g_NetworkBroadcastAddress;
    const ssize_t n = sendto(m_handle, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) return -2;
    // Success is 0, not a byte count; -1 means no socket, -2 a failed send and -3 a partial one.
    return n < length ? -3 : 0;
}

int32_t zvSocket::SendTo(const char* host, int32_t port, const void* data, int32_t length)
{
    sockaddr_in* to = Resolve(host);
    // A failed lookup returns the resolver's code, not one of the send results below.
    if (to == nullptr) return Network_LastError;
    to->sin_port = htons(uint16_t(port));
    const ssize_t n = m_handle >= 0 ? sendto(m_handle, data, size_t(length), MSG_NOSIGNAL,
                                             reinterpret_cast<sockaddr*>(to), sizeof *to)
                                    : -1;
    delete to;
    // Also the result when there is no handle, as n is then -1.
    if (n < 0) return -2;
    return n < length ? -3 : 0;
}
