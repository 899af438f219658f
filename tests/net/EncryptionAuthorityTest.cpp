// A server whose certificate an authority of this computer vouches for is
// accepted without a question and without being written to "known_servers".
// Its own process: the authorities are read once, at the first connection.
#include "app/Encryption.h"
#include "support/ClientFixture.h"
#include "support/Relay.h"
#include "tls/Tls.h"

#include <QFile>
#include <cstdlib>

namespace {

class Authority : public ClientTest {
protected:
    ~Authority() override { g_defaultEncryption = EncryptionMode::Off; }
};

TEST_F(Authority, AVouchedCertificateIsAcceptedSilently) {
    g_defaultEncryption = EncryptionMode::Required;
    auto cert = TestServerContext("school");
    ASSERT_TRUE(cert);
    // The system's store, as far as this process is concerned, is that
    // certificate: as if the school's authority had signed it.
    const std::string anchor = m_dir.Path() + "/school-cert.pem";
    ::setenv("SSL_CERT_FILE", anchor.c_str(), 1);
    ::setenv("SSL_CERT_DIR", m_dir.Path().c_str(), 1);
    Relay front(m_server.Port(), cert);
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(front.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(WaitForFrames(1)) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(m_prompter.Entries("yesno: ").size(), 1) << "only the monitoring notice";
    EXPECT_FALSE(QFile::exists("known_servers"));
    EXPECT_EQ(Main()->SecurityText(), "Encrypted");
    EXPECT_EQ(front.Accepted(), 1);
}

} // namespace
