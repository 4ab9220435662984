// TLS under secure WebSockets: a client session on an in-memory BIO pair that the stream feeds
// from and drains to the game's non-blocking socket, the shared client context, and the check
// that the server's certificate names the host.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Networking/WebSocket.h"
#include "Platform/Timing.h"

// How the shared context is made; tests point it at a method that fails.
const SSL_METHOD* (*g_NetworkTLSMethod)() = TLS_client_method;

namespace
{
SSL_CTX* g_TLSContext = nullptr;
int32_t g_TLSContextUsers = 0;

// OpenSSL passes each queued error with its line end, and the log format adds its own, so
// "failed\r\n" is cut to "failed" first. Returning 1 lets the printing go on to the next error.
int Network_LogTLSErrorLine(const char* text, size_t length, void*)
{
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    ReleaseLog("%.*s\n", int(length), text);
    return 1;
}
} // namespace

void Network_PrintTLSErrors()
{
    ERR_print_errors_cb(Network_LogTLSErrorLine, nullptr);
}

SSL_CTX* Network_CreateTLSContext()
{
    OPENSSL_init_ssl(0, nullptr);
    const SSL_METHOD* method = g_NetworkTLSMethod != nullptr ? g_NetworkTLSMethod() : nullptr;
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (ctx == nullptr) return nullptr;
    // Versions below 1.2 are broken; every server a game may meet speaks 1.2 or 1.3.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths(ctx) != 1)
    {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

SSL_CTX* Network_SharedTLSContext()
{
    return g_TLSContext;
}

int32_t Network_TLSContextUsers()
{
    return g_TLSContextUsers;
}

// Makes the context before the stream, because the constructor counts a user of it and CreateSSL
// draws sessions from it. No session exists on return; the first Handshake call creates it.
RawWebSocketClientSSLStream* RawWebSocketClientSSLStream::Create(zvSocket* socket, const std::string& host)
{
    if (g_TLSContext == nullptr)
    {
        g_TLSContext = Network_CreateTLSContext();
        if (g_TLSContext == nullptr)
        {
            // The connection fails; the game goes on.
            ReleaseLog("Unable to create SSL_CTX.\n");
            Network_PrintTLSErrors();
            return nullptr;
        }
    }
    return new RawWebSocketClientSSLStream(socket, host);
}

RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(zvSocket* socket, const std::string& host)
    : m_socket(socket), m_host(host)
{
    ++g_TLSContextUsers;
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream()
{
    FreeSSL();
    // With two streams, the first destructor brings the count to 1 and keeps the context; the
    // second brings it to 0, frees it and clears the pointer, so a later Create makes a new one.
    if (--g_TLSContextUsers == 0)
    {
        SSL_CTX_free(g_TLSContext);
        g_TLSContext = nullptr;
    }
}

// Works on a half-built session too, since these free calls accept null. The cleared pointers let
// it run twice, as after a failed host check and again in the destructor.
void RawWebSocketClientSSLStream::FreeSSL()
{
    // The session owns its end of the pair; the network end is ours.
    SSL_free(m_ssl);
    BIO_free(m_networkBio);
    m_ssl = nullptr;
    m_sslBio = nullptr;
    m_networkBio = nullptr;
    delete[] m_in;
    delete[] m_out;
    m_in = m_out = nullptr;
    m_inUsed = m_outUsed = 0;
}

bool RawWebSocketClientSSLStream::CreateSSL()
{
    const int32_t id = m_socket->m_socketId;
    m_ssl = SSL_new(g_TLSContext);
    if (m_ssl == nullptr)
    {
        ReleaseLog("Socket(%d): Unable to create SSL instance.\n", id);
        return false;
    }
    // The server name goes without a trailing dot, as servers expect it.
    std::string serverName = m_host;
    if (!serverName.empty() && serverName.back() == '.') serverName.pop_back();
    if (SSL_set_tlsext_host_name(m_ssl, serverName.c_str()) != 1)
    {
        ReleaseLog("Socket(%d): Unable to set SSL connection hostname.\n", id);
        FreeSSL();
        return false;
    }
    // With no callback, OpenSSL's own verdict on the chain stands and a bad one fails SSL_connect.
    // This does not compare the host name, which Handshake does afterwards.
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
    // Records go out whole or in part as the pair takes them, from a queue that may move.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (BIO_new_bio_pair(&m_sslBio, kBufferSize, &m_networkBio, kBufferSize) != 1)
    {
        ReleaseLog("Socket(%d): Unable to create BIO pair for SSL connection.\n", id);
        FreeSSL();
        return false;
    }
    // The same BIO serves reading and writing. From here the session owns it, so it is not freed
    // separately, and bytes get in and out only through m_networkBio.
    SSL_set_bio(m_ssl, m_sslBio, m_sslBio);
    SSL_set_connect_state(m_ssl);
    m_in = new uint8_t[kBufferSize];
    m_out = new uint8_t[kBufferSize];
    m_inUsed = m_outUsed = 0;
    return true;
}

// Called repeatedly while it returns 0; 1 means that the session is up and the host name matched,
// 2 that the attempt failed. The first call only creates the session and starts the clock.
int RawWebSocketClientSSLStream::Handshake()
{
    const int32_t id = m_socket->m_socketId;
    if (m_ssl == nullptr)
    {
        m_handshakeStart = Timing_Time();
        return CreateSSL() ? 0 : 2;
    }
    const int64_t now = Timing_Time();
    // The division rounds down. With a limit of 4000, a difference of 3999999 gives 3999 and goes
    // on, while 4000000 gives 4000 and expires.
    if ((now - m_handshakeStart) / 1000 >= g_network_connect_timeout)
    {
        ReleaseLog("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", id,
                   static_cast<long long>(m_handshakeStart), static_cast<long long>(now));
        return 2;
    }
    PumpIn();
    // SSL_get_error also looks at this thread's error queue, so an old entry left there could make
    // a plain wait for data look like a failure.
    ERR_clear_error();
    const int r = SSL_connect(m_ssl);
    if (r == 1)
    {
        // The client's last handshake flight may still sit in the pair.
        PumpOut();
        X509* certificate = SSL_get1_peer_certificate(m_ssl);
        if (certificate == nullptr)
        {
            ReleaseLog("Socket(%d): No SSL certificate provided by server.\n", id);
            FreeSSL();
            return 2;
        }
        const HostCheckResult check = HostName_Validate(m_host.c_str(), certificate);
        X509_free(certificate);
        if (check != HostCheck_Match)
        {
            ReleaseLog("Socket(%d): Server certificate did not match hostname.\n", id);
            FreeSSL();
            return 2;
        }
        return 1;
    }
    const int error = SSL_get_error(m_ssl, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
    {
        // SSL_connect only wrote its records into the pair. Unless they are sent on now, the
        // server has nothing to answer and both sides wait.
        PumpOut();
        return 0;
    }
    ReleaseLog("Socket(%d): SSL handshake failed.\n", id);
    Network_PrintTLSErrors();
    return 2;
}

// Carries bytes from the socket through m_in into the pair, until the socket has no more or both
// buffers are full. Bytes the pair refuses stay in m_in, in order, for the next call.
void RawWebSocketClientSSLStream::PumpIn()
{
    for (;;)
    {
        while (m_inUsed > 0)
        {
            const int n = BIO_write(m_networkBio, m_in, m_inUsed);
            if (n <= 0) break;
            // The pair may take only part. If it takes 600 of 1000 bytes, the other 400 move to
            // the front and are offered next.
            memmove(m_in, m_in + n, size_t(m_inUsed - n));
            m_inUsed -= n;
        }
        if (m_inUsed == kBufferSize || m_socket->BytesAvailable() <= 0) return;
        const int32_t n = m_socket->Read(m_in + m_inUsed, kBufferSize - m_inUsed, 0);
        if (n <= 0) return;
        m_inUsed += n;
    }
}

// The way out, from the pair through m_out to the socket. What the socket does not accept stays at
// the front, so a later call sends it before newer records.
void RawWebSocketClientSSLStream::PumpOut()
{
    for (;;)
    {
        while (m_outUsed < kBufferSize)
        {
            const int n = BIO_read(m_networkBio, m_out + m_outUsed, kBufferSize - m_outUsed);
            if (n <= 0) break;
            m_outUsed += n;
        }
        if (m_outUsed == 0) return;
        const int32_t n = m_socket->Write(m_out, m_outUsed);
        if (n <= 0) return;
        memmove(m_out, m_out + n, size_t(m_outUsed - n));
        m_outUsed -= n;
    }
}

int RawWebSocketClientSSLStream::Read(uint8_t* buffer, int32_t size)
{
    if (m_ssl == nullptr)
    {
        ReleaseLog("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
        return -1;
    }
    PumpIn();
    ERR_clear_error();
    const int r = SSL_read(m_ssl, buffer, size);
    // Reading may leave an answer for the peer (a key update) in the pair.
    PumpOut();
    return r;
}

bool RawWebSocketClientSSLStream::HasData()
{
    if (m_ssl == nullptr) return false;
    PumpIn();
    if (SSL_pending(m_ssl) > 0) return true;
    ERR_clear_error();
    uint8_t peek[4];
    // SSL_pending counts only bytes already decrypted. Peeking makes the session work through a
    // waiting record without consuming its data, so the count below can rise above 0. An
    // incomplete record gives WANT_READ and the answer false.
    const int r = SSL_peek(m_ssl, peek, sizeof peek);
    // The peer's close_notify or a broken session shows as data, so the next read reports the end.
    if (r <= 0)
    {
        const int error = SSL_get_error(m_ssl, r);
        return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SSL;
    }
    return SSL_pending(m_ssl) > 0;
}

int RawWebSocketClientSSLStream::Write(const uint8_t* bytes, int32_t length)
{
    if (m_ssl == nullptr) return -1;
    PumpOut();
    ERR_clear_error();
    // Partial writes are enabled, so the result can be less than length: 20000 bytes may return
    // 16384, one full record, and the caller has to offer the remaining 3616 again.
    const int r = SSL_write(m_ssl, bytes, length);
    if (r > 0) PumpOut();
    return r;
}

// Compares whole names without regard to case, ignoring one final dot on either side:
// "Example.com." has 12 characters, drops to 11 and matches "example.com". A name containing '*'
// matches no host.
bool HostName_Match(const char* name, size_t nameLength, const char* host, size_t hostLength)
{
    if (name == nullptr || host == nullptr || nameLength == 0 || hostLength == 0) return false;
    if (host[hostLength - 1] == '.') --hostLength;
    if (name[nameLength - 1] == '.') --nameLength;
    if (memchr(name, '*', nameLength) != nullptr) return false;
    if (nameLength != hostLength || nameLength == 0) return false;
    return strncasecmp(name, host, nameLength) == 0;
}

namespace
{
HostCheckResult MatchOne(const ASN1_STRING* text, const char* host)
{
    const auto* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(text));
    const int length = ASN1_STRING_length(text);
    if (bytes == nullptr || length < 0) return HostCheck_Error;
    // Certificate strings carry a length and may hold zero bytes, where C string functions would
    // stop early and see a shorter name. Such a name is refused before it is compared.
    if (memchr(bytes, '\0', size_t(length)) != nullptr) return HostCheck_Malformed;
    return HostName_Match(bytes, size_t(length), host, strlen(host)) ? HostCheck_Match : HostCheck_NoMatch;
}
} // namespace

HostCheckResult HostName_Validate(const char* host, const X509* certificate)
{
    if (host == nullptr || certificate == nullptr) return HostCheck_Error;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names != nullptr)
    {
        // With a subjectAltName the commonName is not looked at.
        HostCheckResult result = HostCheck_NoMatch;
        // The first match or malformed name ends the search, so a malformed entry ahead of a
        // matching one decides the result.
        for (int i = 0; i < sk_GENERAL_NAME_num(names) && result == HostCheck_NoMatch; ++i)
        {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
            if (entry->type != GEN_DNS) continue;
            const HostCheckResult r = MatchOne(entry->d.dNSName, host);
            if (r == HostCheck_Match || r == HostCheck_Malformed) result = r;
        }
        GENERAL_NAMES_free(names);
        return result;
    }
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // Starting at -1 finds the first commonName; further ones are not compared.
    const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return HostCheck_Error;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    const ASN1_STRING* data = entry != nullptr ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (data == nullptr) return HostCheck_Error;
    return MatchOne(data, host);
}
