// OpenSSL contexts, non-blocking sessions on borrowed sockets, fingerprints
// and the server's self-signed certificate.
#include "tls/Tls.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tls {
namespace {
std::string TakeErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

std::string ErrorOr(const std::string& fallback) {
    std::string text = TakeErrors();
    return text.empty() ? fallback : text;
}

std::string Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &len) != 1)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        if (i)
            out += ':';
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// Key-exchange groups, cheapest first (their TLS code points for the server's choice).
constexpr const char* kGroups = "X25519:P-256:P-384:P-521";
constexpr struct {
    unsigned id;
    const char* name;
} kGroupIds[] = {{29, "X25519"}, {23, "P-256"}, {24, "P-384"}, {25, "P-521"}};

// Options both sides share: TLS 1.2 at least, writes that may take part of
// a buffer (the callers keep their own send positions), and a peer that
// closes its socket without close_notify read as an ordinary close.
void CommonOptions(SSL_CTX* ctx) {
    // OpenSSL writes to the socket with write(), which raises SIGPIPE on a
    // connection the peer has closed; both programs take that as a failed
    // write instead.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // The key exchange in a fixed order rather than the system's (which may
    // put P-384 first, twenty times the cost of X25519): X25519, then P-256,
    // and the larger curves for peers that offer nothing else.
    SSL_CTX_set1_groups_list(ctx, kGroups);
}

// The server's choice among the groups a client supports: the first of
// kGroups it names. The connection is then limited to that group, so a
// client whose key share is for a costlier one is asked for this one
// instead (one more round trip for it, a cheaper handshake for the loop).
int ChooseGroup(SSL* ssl, int*, void*) {
    const unsigned char* ext = nullptr;
    std::size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &ext, &len) != 1 || len < 2)
        return SSL_CLIENT_HELLO_SUCCESS; // none named: OpenSSL's defaults decide
    const std::size_t listLen = std::min<std::size_t>((std::size_t(ext[0]) << 8) | ext[1], len - 2);
    for (const auto& group : kGroupIds)
        for (std::size_t i = 2; i + 1 < 2 + listLen; i += 2)
            if (((unsigned(ext[i]) << 8) | ext[i + 1]) == group.id) {
                SSL_set1_groups_list(ssl, group.name);
                return SSL_CLIENT_HELLO_SUCCESS;
            }
    return SSL_CLIENT_HELLO_SUCCESS; // nothing in common: the handshake fails as it would
}

} // namespace

Context::~Context() {
    SSL_CTX_free(m_ctx);
}

std::unique_ptr<Context> Context::Client(std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = ErrorOr("cannot make a TLS context");
        return nullptr;
    }
    CommonOptions(ctx);
    // The chain is checked during the handshake and its result read after
    // it: a certificate the authorities do not vouch for may still be one
    // the user trusts by its fingerprint.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        TakeErrors(); // no system store: every server is then asked about
    return std::unique_ptr<Context>(new Context(ctx));
}

std::unique_ptr<Context> Context::Server(const std::string& certPath, const std::string& keyPath,
                                         std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = ErrorOr("cannot make a TLS context");
        return nullptr;
    }
    CommonOptions(ctx);
    // Relayed bodies go out with sendfile when the kernel can encrypt them;
    // received plaintext (a login's password) is wiped once handed over
    // until the session says no password can come any more, and an idle
    // connection keeps no record buffers.
    SSL_CTX_set_options(ctx, SSL_OP_ENABLE_KTLS | SSL_OP_CLEANSE_PLAINTEXT);
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_client_hello_cb(ctx, ChooseGroup, nullptr);
    if (SSL_CTX_use_certificate_chain_file(ctx, certPath.c_str()) != 1) {
        error = "cannot use the certificate " + certPath + ": " + ErrorOr("unreadable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        error = "cannot use the key " + keyPath + ": " + ErrorOr("unreadable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return std::unique_ptr<Context>(new Context(ctx));
}

namespace {
SSL* NewSsl(const Context& ctx, int fd) {
    SSL* ssl = SSL_new(ctx.Get());
    if (ssl && SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}
} // namespace

std::unique_ptr<Session> Session::Connect(const Context& ctx, int fd, const std::string& host) {
    SSL* ssl = NewSsl(ctx, fd);
    if (!ssl)
        return nullptr;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str())) {
        ASN1_OCTET_STRING_free(ip);
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else if (!host.empty()) {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    SSL_set_connect_state(ssl);
    std::unique_ptr<Session> s(new Session(ssl));
    SSL_set_app_data(ssl, s.get());
    SSL_set_verify(ssl, SSL_VERIFY_NONE, NoteProblem);
    return s;
}

int Session::NoteProblem(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        SSL* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* self = ssl ? static_cast<Session*>(SSL_get_app_data(ssl)) : nullptr) {
            std::string why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            if (std::find(self->m_problems.begin(), self->m_problems.end(), why) ==
                self->m_problems.end())
                self->m_problems.push_back(std::move(why));
        }
    }
    // The handshake goes on whatever the chain: trust is decided after it,
    // by the authorities or by the fingerprint the user accepted.
    return 1;
}

namespace {
// A record at least this long costs its reader about what its bytes cost.
constexpr unsigned kLargeRecord = 2048;

} // namespace

void Session::CountRecord(int writing, int, int contentType, const void* buf, std::size_t len, SSL*,
                          void* arg) {
    if (writing)
        return;
    auto& counts = *static_cast<Received*>(arg);
    const auto* b = static_cast<const unsigned char*>(buf);
    const std::size_t recordLen =
        contentType == SSL3_RT_HEADER && len >= 5 ? ((std::size_t(b[3]) << 8) | b[4]) : 0;
    const bool small = contentType == SSL3_RT_HEADER && len >= 5 && recordLen < kLargeRecord;
    if (small || contentType == SSL3_RT_HANDSHAKE)
        ++counts.records;
    if (!counts.established)
        counts.handshakeBytes += recordLen;
}

std::unique_ptr<Session> Session::Accept(const Context& ctx, int fd, bool gather) {
    SSL* ssl = NewSsl(ctx, fd);
    if (!ssl)
        return nullptr;
    SSL_set_accept_state(ssl);
    std::unique_ptr<Session> s(new Session(ssl));
    s->m_fd = fd;
    s->m_gather = gather;
    // Records are read ahead: one read() takes as many as have come instead
    // of a header and then a body, two calls per record. The caller asks
    // Pending() for what was read and not handed over yet. The read buffer
    // grows to 64 KiB only once the handshake is complete: a connection that
    // has not finished it holds one record's buffer at most.
    SSL_set_read_ahead(ssl, 1);
    // Records that carry little or nothing (key updates, empty records) cost
    // work all the same: the server counts them against a client's allowance.
    SSL_set_msg_callback(ssl, CountRecord);
    SSL_set_msg_callback_arg(ssl, &s->m_received);
    return s;
}

namespace {
// What the gathering write side received during the current call.
thread_local std::string t_staged;
// The plaintext of several pieces, joined for one write.
thread_local std::string t_joined;
// What one gathered write encrypts at most.
constexpr std::size_t kGatherBudget = 256 * 1024;

int GatherWrite(BIO*, const char* data, int len) {
    t_staged.append(data, std::size_t(len));
    return len;
}

long GatherCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int GatherCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* GatherMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "gather");
        BIO_meth_set_write(m, GatherWrite);
        BIO_meth_set_ctrl(m, GatherCtrl);
        BIO_meth_set_create(m, GatherCreate);
        return m;
    }();
    return method;
}
} // namespace

bool Session::SendGathered() {
    if (m_unsent.empty())
        m_unsent.swap(t_staged);
    else
        m_unsent += t_staged;
    t_staged.clear();
    std::size_t done = 0;
    while (done < m_unsent.size()) {
        const ssize_t w =
            ::send(m_fd, m_unsent.data() + done, m_unsent.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            m_failed = true;
        break;
    }
    m_unsent.erase(0, done);
    // The staging buffer is kept for the next call; a large remainder is not.
    if (m_unsent.empty()) {
        if (t_staged.capacity() < m_unsent.capacity())
            t_staged.swap(m_unsent);
        std::string().swap(m_unsent);
        return !m_failed;
    }
    return false;
}

Session::~Session() {
    SSL_free(m_ssl);
}

Io Session::Classify(int rc) {
    int err = SSL_get_error(m_ssl, rc);
    switch (err) {
    case SSL_ERROR_WANT_READ:
        return Io::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Io::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Io::Closed;
    case SSL_ERROR_SYSCALL:
        if (errno == 0 && ERR_peek_error() == 0)
            return Io::Closed;
        m_error = ErrorOr(errno ? std::string(strerror(errno)) : "connection failed");
        return Io::Error;
    default:
        m_error = ErrorOr("TLS failure");
        return Io::Error;
    }
}

Io Session::Handshake() {
    if (m_established)
        return Io::Done;
    ERR_clear_error();
    errno = 0;
    int rc = SSL_do_handshake(m_ssl);
    if (rc == 1) {
        m_established = true;
        m_received.established = true;
        if (m_fd >= 0) { // a server session
            // The handshake's buffers go (unless they hold what the client
            // sent after it); the next read takes a read-ahead buffer.
            SSL_set_default_read_buffer_len(m_ssl, 64 * 1024);
            SSL_free_buffers(m_ssl);
        }
        // Gathering only where the kernel does not send: its TLS needs the
        // socket itself as the write side.
        if (m_gather && !KernelSend()) {
            BIO* bio = BIO_new(GatherMethod());
            if (bio) {
                SSL_set0_wbio(m_ssl, bio);
                m_gathering = true;
            }
        }
        return Io::Done;
    }
    Io io = Classify(rc);
    // A peer that goes away in the middle of the handshake failed it.
    if (io == Io::Closed) {
        m_error = "the connection was closed during the handshake";
        return Io::Error;
    }
    // OpenSSL would buffer a client's hello of up to 128 KiB.
    if (io != Io::Error && m_received.handshakeBytes > kMaxHandshakeBytes) {
        m_error = "handshake messages over " + std::to_string(kMaxHandshakeBytes / 1024) + " KiB";
        return Io::Error;
    }
    return io;
}

std::size_t Session::Read(char* buf, std::size_t n, Io& io) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const bool ok = SSL_read_ex(m_ssl, buf, n, &got) == 1;
    if (m_gathering && (!t_staged.empty() || !m_unsent.empty()))
        SendGathered(); // an answer OpenSSL wrote while reading (a key update)
    if (ok) {
        m_readWaits = false;
        io = Io::Done;
        return got;
    }
    io = Classify(0);
    m_readWaits = io == Io::WantRead || io == Io::WantWrite;
    return 0;
}

bool Session::Pending() const {
    return !m_readWaits && SSL_has_pending(m_ssl) == 1;
}

std::size_t Session::Write(const char* buf, std::size_t n, Io& io) {
    iovec piece{const_cast<char*>(buf), n};
    return WriteV(&piece, 1, io);
}

std::size_t Session::WriteV(const iovec* pieces, int n, Io& io) {
    std::size_t total = 0;
    for (int i = 0; i < n; ++i)
        total += pieces[i].iov_len;
    io = Io::Done;
    if (total == 0)
        return 0;
    if (!m_gathering) {
        // Piece by piece; a piece OpenSSL could not finish is where the
        // caller's retry begins.
        std::size_t taken = 0;
        for (int i = 0; i < n; ++i) {
            if (pieces[i].iov_len == 0)
                continue;
            ERR_clear_error();
            errno = 0;
            std::size_t put = 0;
            if (SSL_write_ex(m_ssl, pieces[i].iov_base, pieces[i].iov_len, &put) != 1) {
                if (taken == 0) {
                    io = Classify(0);
                    if (io == Io::Closed) // a write cannot meet an orderly end
                        io = Io::Error;
                }
                break;
            }
            taken += put;
            if (put < pieces[i].iov_len)
                break;
        }
        return taken;
    }
    // Gathered: the records of up to 256 KiB go out in one send. A write
    // whose records the socket has not all taken is repeated by the caller
    // with the same bytes: they are sent, not encrypted again.
    if (m_owed == 0) {
        // Several pieces (a turn's small frames) are joined first, so that
        // they fill full-size records instead of making one record each.
        const void* data = pieces[0].iov_base;
        std::size_t len = std::min(pieces[0].iov_len, kGatherBudget);
        if (n > 1) {
            t_joined.clear();
            for (int i = 0; i < n && t_joined.size() < kGatherBudget; ++i)
                t_joined.append(static_cast<const char*>(pieces[i].iov_base),
                                std::min(pieces[i].iov_len, kGatherBudget - t_joined.size()));
            data = t_joined.data();
            len = t_joined.size();
        }
        // The write side never blocks: OpenSSL (in partial-write mode one
        // record a call) is called until all of it is encrypted.
        while (m_owed < len) {
            ERR_clear_error();
            errno = 0;
            std::size_t put = 0;
            if (SSL_write_ex(m_ssl, static_cast<const char*>(data) + m_owed, len - m_owed,
                             &put) != 1) {
                if (m_owed > 0)
                    break;
                io = Classify(0) == Io::WantRead ? Io::WantRead : Io::Error;
                return 0;
            }
            m_owed += put;
        }
    }
    if (!SendGathered()) {
        io = m_failed ? Io::Error : Io::WantWrite;
        return 0;
    }
    const std::size_t put = std::min(m_owed, total);
    m_owed -= put;
    return put;
}

void Session::StopWipingReceived() {
    if (m_wiping) {
        m_wiping = false;
        SSL_clear_options(m_ssl, SSL_OP_CLEANSE_PLAINTEXT);
    }
}

bool Session::KernelSend() const {
    return BIO_get_ktls_send(SSL_get_wbio(m_ssl));
}

std::size_t Session::SendFile(int fd, off_t offset, std::size_t n, Io& io) {
    ERR_clear_error();
    errno = 0;
    ossl_ssize_t sent = SSL_sendfile(m_ssl, fd, offset, n, 0);
    if (sent > 0) {
        io = Io::Done;
        return static_cast<std::size_t>(sent);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        io = Io::WantWrite;
        return 0;
    }
    io = Io::Error;
    m_error = ErrorOr(errno ? std::string(strerror(errno)) : "sendfile failed");
    return 0;
}

void Session::Shutdown() {
    if (m_shutdownSent || !m_established)
        return;
    m_shutdownSent = true;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    if (m_gathering)
        SendGathered();
    ERR_clear_error();
}

std::string Session::PeerFingerprint() const {
    return Fingerprint(SSL_get0_peer_certificate(m_ssl));
}

bool Session::PeerVouched() const {
    return SSL_get0_peer_certificate(m_ssl) != nullptr && m_problems.empty() &&
           SSL_get_verify_result(m_ssl) == X509_V_OK;
}

std::string Session::VerifyProblem() const {
    if (!SSL_get0_peer_certificate(m_ssl))
        return "the server sent no certificate";
    const long result = SSL_get_verify_result(m_ssl);
    if (m_problems.empty())
        return result == X509_V_OK ? std::string() : X509_verify_cert_error_string(result);
    std::string text;
    for (const std::string& p : m_problems)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

std::string Session::Version() const {
    return SSL_get_version(m_ssl);
}

std::string Session::Group() const {
    const char* name = SSL_group_to_name(m_ssl, SSL_get_negotiated_group(m_ssl));
    return name ? name : "";
}

std::string FileFingerprint(const std::string& certPath) {
    FILE* f = std::fopen(certPath.c_str(), "r");
    if (!f)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::string out = Fingerprint(cert);
    X509_free(cert);
    ERR_clear_error();
    return out;
}

namespace {
// Creates `path` afresh with `mode` before anything is written, so a key is
// never readable by others, not even for a moment.
FILE* CreateFile(const std::string& path, mode_t mode, std::string& error) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 || ::fchmod(fd, mode) != 0) {
        error = "cannot write " + path + ": " + strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        error = "cannot write " + path + ": " + strerror(errno);
        ::close(fd);
    }
    return f;
}

bool Finish(FILE* f, bool written, const std::string& path, std::string& error) {
    bool ok = written && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        error = "cannot write " + path;
        ::unlink(path.c_str());
    }
    return ok;
}
} // namespace

bool MakeSelfSigned(const std::string& certPath, const std::string& keyPath,
                    const std::string& commonName, const std::string& altNames,
                    std::string& error, long notBefore, long notAfter) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    unsigned char serial[16];
    ok = ok && RAND_bytes(serial, sizeof serial) == 1;
    if (ok) {
        serial[0] &= 0x7f; // a positive serial number
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
        BN_free(bn);
    }
    ok = ok && X509_set_version(cert, 2) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), notBefore) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert), notAfter) != nullptr;
    ok = ok && X509_set_pubkey(cert, key) == 1;
    if (ok) {
        X509_NAME* name = X509_get_subject_name(cert);
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                        -1, -1, 0) == 1 &&
             X509_set_issuer_name(cert, name) == 1;
    }
    if (ok && !altNames.empty()) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, altNames.c_str());
        ok = ext && X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) {
        error = ErrorOr("cannot make a certificate");
    } else if (FILE* f = CreateFile(keyPath, 0600, error)) {
        ok = Finish(f, PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
                    keyPath, error);
        if (ok) {
            if (FILE* c = CreateFile(certPath, 0644, error))
                ok = Finish(c, PEM_write_X509(c, cert) == 1, certPath, error);
            else
                ok = false;
        }
    } else {
        ok = false;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return ok;
}

} // namespace tls
