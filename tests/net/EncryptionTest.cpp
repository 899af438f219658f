// Encrypted connections from the client's side: a server that speaks plain
// only (refused when encryption is required, used and shown as such "if
// available"), and the trust in a self-signed certificate: asked on first
// contact, kept, a changed certificate refused, and asked again after Forget.
#include "app/Dialogs.h"
#include "app/Encryption.h"
#include "login/LoginPage.h"
#include "net/NetworkWindow.h"
#include "support/ClientFixture.h"
#include "support/Relay.h"
#include "tls/Tls.h"

#include <QLabel>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>

namespace {

// Fixture for both sides of the encryption choice. The global mode and the tick are set before a
// test body runs, so StartClient already finds them. A test that wants another mode writes
// "encryption.ini" before it starts the client. The helpers return void because the ASSERT macros
// they use need that.
class Encryption : public ClientTest {
protected:
    Encryption() {
        g_defaultEncryption = EncryptionMode::Required; // the program's default
        m_seams.tickMs = 20;                            // a silent server gives up quickly
    }
    // The mode is a global and outlives the fixture, so it is set to Off for whatever runs next in
    // the same process.
    ~Encryption() override { g_defaultEncryption = EncryptionMode::Off; }

    QString Port(int port) const { return QString::number(port); }
    // The whole warning as the prompter shows it, with its "warning: " prefix. That prefix is 9
    // characters long, which is the 9 RefusedByRequired cuts off before it compares.
    QString NotOffered() const {
        return "warning: The server 127.0.0.1:" + Port(m_server.Port()) +
               " does not offer an encrypted connection, and encryption is required (File, "
               "Options). Nothing was sent.";
    }
    // The server's answer to the client's first bytes.
    enum class Answer { Silent, PlainFrame, Close };
    void Respond(Answer how) {
        // Connection 0 must have brought bytes before the answer goes out. A close sent earlier
        // could end the connection before the hello arrived, and OnlyAHello would have nothing to
        // judge. Silent then does nothing more, which leaves the client to its own time-out.
        ASSERT_TRUE(waitFor([&] { return !m_server.Received(0).empty(); }));
        if (how == Answer::PlainFrame)
            m_server.SendFrame(OP_PING, "\n");
        else if (how == Answer::Close)
            m_server.CloseClient();
    }
    // Everything the client sent on a connection is one TLS handshake record
    // (its hello): no byte of the protocol.
    static bool OnlyAHello(const std::string& bytes) {
        // A record starts with five bytes: the type, two for the version and two for the length.
        // Shorter input is turned away first, so the indexes up to 4 below stay in range.
        if (bytes.size() < 5 || static_cast<unsigned char>(bytes[0]) != tls::kHandshakeRecord)
            return false;
        // The length is big-endian: bytes 02 and 00 give 512, so the whole input must be 517
        // bytes. The casts keep a byte of 0x80 or more from becoming negative where char is
        // signed.
        const std::size_t len = (std::size_t(static_cast<unsigned char>(bytes[3])) << 8) |
                                static_cast<unsigned char>(bytes[4]);
        // Equality matters here: one byte after the record, such as the start of a plain frame,
        // makes the answer false.
        return bytes.size() == 5 + len;
    }
    // Runs one refusal from start to end for a server that answers the hello in the given way. The
    // outcome must be the same for each way: one warning, one connection, nothing but the hello
    // sent.
    void RefusedByRequired(enum Answer how) {
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
        ASSERT_TRUE(StartClient());
        Respond(how);
        ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
        // The whole list is compared, so a second warning fails the test as much as a wrong text
        // does.
        EXPECT_EQ(m_prompter.Entries("warning: "), QStringList{NotOffered().mid(9)});
        EXPECT_EQ(m_server.Accepted(), 1) << "no second, plain attempt";
        EXPECT_TRUE(OnlyAHello(m_server.Received(0)));
        EXPECT_FALSE(m_app->Link().IsOpen());
        EXPECT_EQ(Main()->SecurityText(), "");
    }
    // The counterpart of RefusedByRequired: the hello goes out on connection 0, and the client
    // then has to come back on a second connection and speak plain there.
    void FallsBackIfAvailable(enum Answer how) {
        WriteFileBytes("encryption.ini", "encryption = if-available\n");
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
        ASSERT_TRUE(StartClient());
        Respond(how);
        // Connections count from 0, so Frames(1) belongs to the second one. Both conditions are
        // needed: the connection is accepted before its first frame has arrived.
        ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !m_server.Frames(1).empty(); }));
        EXPECT_EQ(m_server.Frames(1)[0].opcode, OP_CLASS_LIST);
        EXPECT_EQ(Main()->SecurityText(), "Not encrypted");
        EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    }
    // Ends the class-list conversation the fake server is having.
    void EndClassList() {
        // The "0" announces an empty list, so no class entries follow it. Once the session is
        // logged out the link is free for the next ReloadClassList.
        m_server.SendFrame(OP_CLASS_LIST, "0\n");
        m_server.SendFrame(OP_LOGGED_OUT, "");
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }))
            << Session().m_state << " " << m_server.Accepted() << " " << m_app->Link().IsOpen()
            << m_prompter.shown.join("|").toStdString();
    }
    // Counts the yes/no prompts shown so far, the monitoring notice among them. One certificate
    // question therefore makes 2, and a later reload that asks nothing leaves it at 2.
    int Questions() const { return int(m_prompter.Entries("yesno: ").size()); }
};

TEST_F(Encryption, RequiredRefusesASilentPlainServerAndSendsNothing) {
    RefusedByRequired(Answer::Silent);
}

TEST_F(Encryption, RequiredRefusesAPlainServerThatAnswersWithAFrame) {
    RefusedByRequired(Answer::PlainFrame);
}

TEST_F(Encryption, RequiredRefusesAPlainServerThatClosesOnTheHello) {
    RefusedByRequired(Answer::Close);
}

TEST_F(Encryption, IfAvailableFallsBackToPlainFromASilentServerAndShowsIt) {
    FallsBackIfAvailable(Answer::Silent);
}

TEST_F(Encryption, IfAvailableFallsBackToPlainFromAServerThatCloses) {
    FallsBackIfAvailable(Answer::Close);
}

TEST_F(Encryption, CancellingDuringTheHandshakeEndsItQuietly) {
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    Respond(Answer::Silent);
    // The silent server keeps the handshake pending, so the cancel below really falls in the
    // middle of it.
    ASSERT_TRUE(m_app->Link().Handshaking());
    Session().CancelConnect(); // the progress dialog's Cancel
    EXPECT_FALSE(m_app->Link().IsOpen());
    // Well past the time-out: no warning comes late.
    waitFor([&] { return !m_prompter.Warnings().isEmpty(); }, 30 * m_seams.tickMs);
    // The wait above lasts at most 30 * 20 = 600 ms and is expected to run out, so its result is
    // not used. This check decides.
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(Encryption, OffSpeaksPlainAtOnce) {
    // The file wins over the default of Required that the fixture has set.
    WriteFileBytes("encryption.ini", "encryption = off\n");
    StartConnected();
    EXPECT_EQ(m_server.Accepted(), 1);
    // The length is given because the literal holds a zero byte: without it the string would end
    // after the first byte. An exact match also shows that no hello came before the protocol.
    EXPECT_EQ(m_server.Received(0), std::string("\x01\x00", 2));
    EXPECT_EQ(Main()->SecurityText(), "Not encrypted");
    // A screen reader hears it too, under the label's name.
    auto* label = findControlAs<QLabel>(Main(), 1011);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->accessibleName(), "Connection security");
    EXPECT_EQ(label->accessibleDescription(), "Not encrypted");
}

TEST_F(Encryption, FirstContactAsksAChangedCertificateIsRefusedAndForgetAsksAgain) {
    auto first = TestServerContext("first");
    auto second = TestServerContext("second");
    ASSERT_TRUE(first && second);
    const QString fp1 = QString::fromStdString(tls::FileFingerprint("first-cert.pem"));
    const QString fp2 = QString::fromStdString(tls::FileFingerprint("second-cert.pem"));
    // One relay serves the whole test and keeps its port, so the entry in "known_servers" stays
    // the one for this server while the certificate behind it is exchanged.
    Relay front(m_server.Port(), first);
    const QString where = "127.0.0.1:" + Port(front.Port());
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(front.Port()));

    // First contact: the fingerprint is shown and the answer kept.
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(WaitForFrames(1)) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(m_server.Frames()[0].opcode, OP_CLASS_LIST);
    ASSERT_EQ(Questions(), 2); // the monitoring notice, then the certificate
    const QString question = m_prompter.Entries("yesno: ")[1];
    EXPECT_TRUE(question.startsWith("The certificate of the server " + where + " is not vouched"))
        << question.toStdString();
    EXPECT_TRUE(question.contains(fp1));
    EXPECT_EQ(ReadFileBytes("known_servers"),
              "127.0.0.1 " + std::to_string(front.Port()) + " " + fp1.toStdString() + "\n");
    EXPECT_EQ(Main()->SecurityText(), "Encrypted");
    EndClassList();
    EXPECT_EQ(Main()->SecurityText(), "");

    // Known now: no question. (The relay opens a connection to the fake
    // server for each one it is given.)
    int accepted = m_server.Accepted();
    // The count of connections is taken before the reload. Frames alone would not do for the wait,
    // since those of the earlier conversation could satisfy it at once.
    Session().ReloadClassList();
    ASSERT_TRUE(
        waitFor([&] { return m_server.Accepted() > accepted && !m_server.Frames().empty(); }));
    EXPECT_EQ(Questions(), 2);
    EndClassList();

    // The certificate changes: refused with both fingerprints, nothing sent.
    front.SetFront(second);
    // Earlier conversations have already left bytes at the fake server, so the check is that the
    // total does not grow, not that it is zero.
    const std::size_t received = m_server.ReceivedSize();
    Session().ReloadClassList();
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    const QString warning = m_prompter.Warnings()[0];
    EXPECT_TRUE(warning.startsWith("WARNING: the certificate of the server " + where +
                                   " has changed."))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(fp1) && warning.contains(fp2));
    EXPECT_EQ(m_server.ReceivedSize(), received) << "nothing reached the server";
    EXPECT_EQ(Questions(), 2);
    EXPECT_FALSE(m_app->Link().IsOpen());

    // Forget in Options, then the question comes back with the new fingerprint.
    Main()->ShowOptions();
    auto* dlg = Main()->findChild<COptionsDlg*>();
    ASSERT_NE(dlg, nullptr);
    auto* known = findControlAs<QListWidget>(dlg, 1086);
    ASSERT_EQ(known->count(), 1);
    EXPECT_TRUE(known->item(0)->text().startsWith(where)) << known->item(0)->text().toStdString();
    // The row is selected first, since the button needs to know which server to forget.
    known->setCurrentRow(0);
    findControlAs<QPushButton>(dlg, 1087)->click();
    EXPECT_EQ(known->count(), 0);
    // The dialog is left by control 2, not by control 1, which saves the encryption setting in the
    // options test below. The forgotten entry is gone from the file all the same.
    findControlAs<QPushButton>(dlg, 2)->click();
    EXPECT_EQ(ReadFileBytes("known_servers"), "");
    // Read again because the refused attempt was relayed too and raised the count: against the old
    // value the wait could end too early.
    accepted = m_server.Accepted();
    Session().ReloadClassList();
    ASSERT_TRUE(
        waitFor([&] { return m_server.Accepted() > accepted && !m_server.Frames().empty(); }));
    // The notice, the question for the first certificate and now the one for the second. The
    // notice does not come back with a reload.
    ASSERT_EQ(Questions(), 3);
    EXPECT_TRUE(m_prompter.Entries("yesno: ")[2].contains(fp2));
}

// The question names every problem the certificate has, and none it has not.
TEST_F(Encryption, TheQuestionNamesEveryProblemOfTheCertificate) {
    struct Case {
        const char* name;
        bool expired;
        QStringList problems;
        QStringList absent;
    };
    // Each row is a full client run. The fresh certificate must not be called expired, while the
    // stale one must show both of its problems in the same question.
    const Case cases[] = {
        {"fresh", false, {"self-signed certificate"}, {"expired"}},
        {"stale", true, {"self-signed certificate", "certificate has expired"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cert = TestServerContext(c.name, c.expired);
        ASSERT_TRUE(cert);
        Relay front(m_server.Port(), cert);
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(front.Port()));
        m_prompter.yesNo = {true, false}; // the notice, then No to the certificate
        // Questions() must start from zero in each round. With the prompts of the round before
        // still listed, the wait for 2 could be met before this client has asked anything.
        m_prompter.shown.clear();
        ASSERT_TRUE(StartClient());
        ASSERT_TRUE(waitFor([&] { return Questions() == 2 && !m_app->Link().IsOpen(); }));
        const QString question = m_prompter.Entries("yesno: ")[1];
        for (const QString& p : c.problems)
            EXPECT_TRUE(question.contains(p)) << p.toStdString() << " in " << question.toStdString();
        for (const QString& p : c.absent)
            EXPECT_FALSE(question.contains(p)) << p.toStdString() << " in " << question.toStdString();
        // The fake server is shared by both rounds, so zero here covers the earlier round as well.
        EXPECT_EQ(m_server.ReceivedSize(), 0u);
        // The client goes before this round's relay is destroyed at the end of the loop body, and
        // the next round starts a new one.
        m_app.reset();
    }
}

// The class-list server and the class's server on the same host show the
// same certificate: accepting it once is enough for both.
TEST_F(Encryption, OneQuestionPerCertificateNotPerPort) {
    auto cert = TestServerContext("school");
    ASSERT_TRUE(cert);
    // Two relays with the same certificate but different ports stand before one fake server, so
    // the client sees two servers while the test reads the frames of both in one place.
    Relay classList(m_server.Port(), cert);
    Relay classServer(m_server.Port(), cert);
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(classList.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(WaitForFrames(1)) << m_prompter.shown.join("|").toStdString();
    ASSERT_EQ(Questions(), 2); // the monitoring notice, then the certificate
    m_server.SendFrame(OP_CLASS_LIST, "1\n");
    // The entry carries the port of the second relay, which sends the login there and not back to
    // the class-list port.
    m_server.SendFrame(OP_CLASS_ENTRY,
                       "Physics\nIntro\n127.0.0.1\n" + std::to_string(classServer.Port()) + "\n5\n");
    m_server.SendFrame(OP_LOGGED_OUT, "");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));

    CLoginPage* page = Main()->LoginPage();
    page->ClassList()->setCurrentRow(0);
    page->NameEdit()->setText("pat");
    page->PasswordEdit()->setText("secret");
    const int before = classServer.Accepted();
    findControlAs<QPushButton>(page, 1008)->click();
    // The class-list conversation began with OP_CLASS_LIST, so asking for OP_LOGIN as the first
    // frame keeps its frames from ending the wait. The check for empty comes first to make the
    // index valid.
    ASSERT_TRUE(waitFor([&] {
        return classServer.Accepted() > before && !Frames().empty() &&
               Frames()[0].opcode == OP_LOGIN;
    })) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Questions(), 2) << "no second question for the same certificate";
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Main()->SecurityText(), "Encrypted");
}

TEST_F(Encryption, IfAvailableNeverFallsBackFromAServerThatSpeaksTls) {
    // A TLS server whose certificate changed is refused, not used in plain.
    auto cert = TestServerContext("cert");
    Relay front(m_server.Port(), cert);
    WriteFileBytes("encryption.ini", "encryption = if-available\n");
    // The entry names this host and port with a fingerprint the relay's certificate does not have,
    // so the very first contact already counts as a change and no question has to be answered
    // before.
    WriteFileBytes("known_servers", "127.0.0.1 " + std::to_string(front.Port()) + " AA:BB\n");
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(front.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_TRUE(m_prompter.Warnings()[0].contains("has changed"));
    // Counted at the relay, since a plain attempt would arrive there as a second connection, just
    // as FallsBackIfAvailable sees two at the fake server.
    EXPECT_EQ(front.Accepted(), 1) << "no plain attempt after a TLS answer";
    EXPECT_EQ(m_server.ReceivedSize(), 0u);
}

TEST_F(Encryption, NoToTheQuestionSendsNothingAndKeepsNothing) {
    auto cert = TestServerContext("cert");
    Relay front(m_server.Port(), cert);
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(front.Port()));
    m_prompter.yesNo = {true, false}; // the notice, then the certificate
    ASSERT_TRUE(StartClient());
    // The closed link is part of the condition because the prompt is counted when it is shown,
    // which can be before the No has taken effect.
    ASSERT_TRUE(waitFor([&] { return Questions() == 2 && !m_app->Link().IsOpen(); }));
    EXPECT_EQ(m_server.ReceivedSize(), 0u);
    // A missing file and an empty one both pass: either way no certificate is remembered.
    EXPECT_FALSE(QFile::exists("known_servers") && !ReadFileBytes("known_servers").empty());
}

TEST_F(Encryption, OptionsKeepTheEncryptionSettingBesideTheSettingsFile) {
    StartConnected();
    Main()->ShowOptions();
    auto* dlg = Main()->findChild<COptionsDlg*>();
    ASSERT_NE(dlg, nullptr);
    auto* mode = findControlAs<QComboBox>(dlg, 1085);
    EXPECT_EQ(mode->currentText(), "Required");
    // Index 1 is the "if-available" entry, as the file written below shows. Nothing is saved until
    // control 1 is clicked.
    mode->setCurrentIndex(1);
    findControlAs<QPushButton>(dlg, 1)->click();
    EXPECT_EQ(ReadFileBytes("encryption.ini"), "encryption = if-available\n");
    // Reading the mode back gives the saved value although the global default is still Required.
    EXPECT_EQ(ReadEncryptionMode(), EncryptionMode::IfAvailable);
    // "qln.ini" stays exactly host:port.
    EXPECT_EQ(ReadFileBytes("qln.ini"), "127.0.0.1:" + std::to_string(m_server.Port()));
}

} // namespace
