// The TLS library on its own (a client and a server session over a
// non-blocking socket pair) and the client's encryption files.
#include "app/Encryption.h"
#include "tls/Tls.h"
#include "support/Scratch.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises encrypted sessions within one thread and checks how the encryption setting and the
// known servers list are read and rewritten as text files. The session tests follow one order:
// make a certificate and key, build contexts from them, wrap each end of a socket pair in a
// session, step the handshake, then look at the result. Certificates and settings go to bare
// relative file names, so each test counts on starting without leftovers; the check for a missing
// setting file depends on it.
class Scratch : public ::testing::Test {
protected:
    static std::string Read(const char* path) { return ReadFileBytes(path); }
    ScratchDir m_dir;
};

// Both ends stepped in turn until both are done (neither blocks).
bool HandshakeBoth(tls::Session& a, tls::Session& b) {
    // An end that finishes first is stepped again until the other is done, so a finished session
    // must keep answering Done. The limit of 100 rounds turns a stalled handshake into a failed
    // test instead of an endless loop.
    for (int i = 0; i < 100; ++i) {
        tls::Io x = a.Handshake(), y = b.Handshake();
        if (x == tls::Io::Error || y == tls::Io::Error)
            return false;
        if (x == tls::Io::Done && y == tls::Io::Done)
            return true;
    }
    return false;
}

TEST_F(Scratch, ASessionOverASocketPairCarriesBytesBothWaysAndEndsCleanly) {
    std::string error;
    ASSERT_TRUE(tls::MakeSelfSigned("cert.pem", "key.pem", "test", "IP:127.0.0.1", error)) << error;
    struct stat st {};
    ASSERT_EQ(stat("key.pem", &st), 0);
    // The mask drops the file type bits that stat also reports, leaving just the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is the owner's only";
    auto server = tls::Context::Server("cert.pem", "key.pem", error);
    auto client = tls::Context::Client(error);
    ASSERT_TRUE(server && client) << error;
    int fds[2];
    // Both ends must be non-blocking: one thread plays client and server, so a blocking read would
    // wait for bytes that same thread has yet to send.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    auto c = tls::Session::Connect(*client, fds[0], "127.0.0.1");
    auto s = tls::Session::Accept(*server, fds[1]);
    // Nothing to read yet: the client waits, it does not block.
    EXPECT_EQ(c->Handshake(), tls::Io::WantRead);
    ASSERT_TRUE(HandshakeBoth(*c, *s));
    const std::string fp = tls::FileFingerprint("cert.pem");
    // 32 two-digit bytes with a separator between neighbours: 32 * 3 - 1 = 95 characters.
    EXPECT_EQ(fp.size(), 32u * 3 - 1);
    EXPECT_EQ(c->PeerFingerprint(), fp);
    // The handshake succeeded all the same, so Done does not mean the peer is vouched for; a
    // caller has to ask separately.
    EXPECT_FALSE(c->PeerVouched()) << "no authority vouches for a self-signed certificate";
    EXPECT_FALSE(c->VerifyProblem().empty());

    tls::Io io;
    // The length is given because the text ends in a NUL that belongs to the frame; without it the
    // string would stop at 33 bytes.
    const std::string frame("\x0aPhysics\npat\nsecret\n<no subject>\n\0", 34);
    EXPECT_EQ(c->Write(frame.data(), frame.size(), io), frame.size());
    char buf[100];
    std::size_t n = s->Read(buf, sizeof buf, io);
    EXPECT_EQ(std::string(buf, n), frame);
    // A count of 0 is ambiguous by itself: here io says to wait for more, while after the shutdown
    // below it says Closed.
    EXPECT_EQ(s->Read(buf, sizeof buf, io), 0u);
    EXPECT_EQ(io, tls::Io::WantRead);
    EXPECT_EQ(s->Write("ok", 2, io), 2u);
    EXPECT_EQ(c->Read(buf, sizeof buf, io), 2u);
    // Both descriptors are still open, so the client learns of the end from the session's own
    // closing message, not from the socket.
    s->Shutdown();
    EXPECT_EQ(c->Read(buf, sizeof buf, io), 0u);
    EXPECT_EQ(io, tls::Io::Closed);
    close(fds[0]);
    close(fds[1]);
}

// The server takes the cheapest group a client supports, asking for it when
// the client's key share is for another; a client with only a costlier
// group still connects.
TEST_F(Scratch, TheServerChoosesTheCheapestGroupTheClientSupports) {
    std::string error;
    ASSERT_TRUE(tls::MakeSelfSigned("cert.pem", "key.pem", "test", "IP:127.0.0.1", error)) << error;
    auto server = tls::Context::Server("cert.pem", "key.pem", error);
    ASSERT_TRUE(server) << error;
    // The expected names are the standard ones: secp256r1 is P-256 and secp384r1 is P-384. A null
    // offer leaves the client context's own group list in place.
    const struct {
        const char* offered; // by the client, its key share for the first
        const char* expected;
    } cases[] = {
        {nullptr, "X25519"},                       // this program's client
        {"P-384:P-521:P-256:X25519", "X25519"},    // a system's order, P-384 first
        {"P-384:P-256", "secp256r1"},
        {"P-384", "secp384r1"},
    };
    for (const auto& k : cases) {
        auto client = tls::Context::Client(error);
        ASSERT_TRUE(client) << error;
        if (k.offered) {
            // Set before Connect, since an OpenSSL session takes over its context's settings when
            // it is created.
            ASSERT_EQ(SSL_CTX_set1_groups_list(client->Get(), k.offered), 1);
        }
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        auto c = tls::Session::Connect(*client, fds[0], "127.0.0.1");
        auto s = tls::Session::Accept(*server, fds[1]);
        ASSERT_TRUE(HandshakeBoth(*c, *s)) << (k.offered ? k.offered : "default");
        // Names are compared without regard to case. The cast matters because tolower is undefined
        // for negative char values.
        auto lower = [](std::string t) {
            for (char& ch : t)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            return t;
        };
        EXPECT_EQ(lower(s->Group()), lower(k.expected)) << (k.offered ? k.offered : "default");
        EXPECT_EQ(lower(c->Group()), lower(k.expected));
        // Sessions go before the descriptors they use, whose numbers the next case's pair may get
        // again.
        c.reset();
        s.reset();
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(Scratch, EachSelfSignedCertificateHasItsOwnFingerprintAndBadFilesAreRefused) {
    std::string error;
    ASSERT_TRUE(tls::MakeSelfSigned("a.pem", "a.key", "a", "DNS:localhost", error));
    ASSERT_TRUE(tls::MakeSelfSigned("b.pem", "b.key", "b", "DNS:localhost", error));
    EXPECT_NE(tls::FileFingerprint("a.pem"), tls::FileFingerprint("b.pem"));
    // A file that cannot be read gives an empty fingerprint, not a failure, so callers must not
    // take empty for a match.
    EXPECT_EQ(tls::FileFingerprint("missing.pem"), "");
    EXPECT_EQ(tls::Context::Server("a.pem", "b.key", error), nullptr) << "key of another certificate";
    // The message has to name the file at fault, here the key and not the certificate.
    EXPECT_NE(error.find("b.key"), std::string::npos) << error;
    EXPECT_EQ(tls::Context::Server("missing.pem", "a.key", error), nullptr);
}

TEST_F(Scratch, GarbageInsteadOfAHandshakeIsAnError) {
    std::string error;
    ASSERT_TRUE(tls::MakeSelfSigned("cert.pem", "key.pem", "test", "", error));
    auto server = tls::Context::Server("cert.pem", "key.pem", error);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    auto s = tls::Session::Accept(*server, fds[1]);
    // Nine bytes with an explicit length, as the NUL in fourth place would otherwise cut the
    // string to three.
    const std::string junk("\x16\x03\x01\x00\x04zzzz", 9);
    ASSERT_EQ(write(fds[0], junk.data(), junk.size()), ssize_t(junk.size()));
    EXPECT_EQ(s->Handshake(), tls::Io::Error);
    EXPECT_FALSE(s->LastError().empty());
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Scratch, TheEncryptionSettingIsReadLeniently) {
    // Fixes the fallback, so the cases below do not depend on the value the global had before.
    g_defaultEncryption = EncryptionMode::Required;
    EXPECT_EQ(ReadEncryptionMode(), EncryptionMode::Required) << "no file";
    struct Case {
        const char* text;
        EncryptionMode mode;
    } cases[] = {
        {"encryption = off\n", EncryptionMode::Off},
        {"encryption=if-available", EncryptionMode::IfAvailable},
        {"  encryption =  required  \r\n", EncryptionMode::Required},
        {"encryption = maybe\n", EncryptionMode::Required},
        {"# comment\nother = 1\nencryption = off\n", EncryptionMode::Off},
        {"", EncryptionMode::Required},
    };
    for (const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(kEncryptionFile, std::ios::trunc) << c.text;
        EXPECT_EQ(ReadEncryptionMode(), c.mode) << c.text;
    }
    ASSERT_TRUE(WriteEncryptionMode(EncryptionMode::IfAvailable));
    EXPECT_EQ(Read(kEncryptionFile), "encryption = if-available\n");
}

TEST_F(Scratch, KnownServersKeepHostPortAndFingerprint) {
    // A host may contain blanks, so port and fingerprint are the last two fields. Of five lines
    // two survive: the others lack a field, have a port above 65535 or a port that is no number.
    std::ofstream(kKnownServersFile) << "my host 2240 AA:BB\n"
                                        "bad line\n"
                                        "h 99999999 CC\n"
                                        "h2 x DD\n"
                                        "127.0.0.1 2241 EE:FF\n";
    auto servers = ReadKnownServers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].host, "my host");
    EXPECT_EQ(servers[0].port, 2240);
    EXPECT_EQ(KnownFingerprint(servers, "my host", 2240), "AA:BB");
    EXPECT_EQ(KnownFingerprint(servers, "my host", 2241), "");
    // Host and port together are the key: this replaces EE:FF in its place, while the unknown host
    // below is appended. Rewriting the file also drops the lines that could not be read.
    ASSERT_TRUE(TrustServer("127.0.0.1", 2241, "11:22"));
    ASSERT_TRUE(TrustServer("new", 1, "33"));
    EXPECT_EQ(Read(kKnownServersFile), "my host 2240 AA:BB\n127.0.0.1 2241 11:22\nnew 1 33\n");
    ASSERT_TRUE(ForgetServer("my host", 2240));
    EXPECT_EQ(Read(kKnownServersFile), "127.0.0.1 2241 11:22\nnew 1 33\n");
}

} // namespace
