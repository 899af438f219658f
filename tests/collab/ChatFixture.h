#pragma once
// The collab tests' fixture: the real client against the fake server, put
// straight into the logged-in state as "pat" (or into a chat with kim).
#include "collab/ChatPage.h"
#include "collab/LeaderDlg.h"
#include "collab/WaitDlg.h"
#include "support/ClientFixture.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <string>
#include <vector>

class ChatTest : public ClientTest {
protected:
    void StartLoggedIn() {
        StartConnected();
        Session().m_state = STATE_LOGGED_IN;
        Session().m_userName = "pat";
        Session().ApplyUiState(STATE_LOGGED_IN);
        m_start = m_server.Frames().size();
    }
    void StartInChat(const char* partner = "kim") {
        StartLoggedIn();
        Session().EnterChat(partner);
    }

    // The frames the client sent since the test's start.
    std::vector<WireMessage> Sent() {
        auto all = m_server.Frames();
        std::vector<WireMessage> out;
        for (std::size_t i = m_start; i < all.size(); ++i)
            if (all[i].opcode != OP_PING)
                out.push_back(all[i]);
        return out;
    }
    std::vector<std::string> SentTexts(std::uint8_t op) {
        std::vector<std::string> out;
        for (const auto& f : Sent())
            if (f.opcode == op)
                out.push_back(f.text);
        return out;
    }
    // A keepalive round trip: once it is answered, every frame sent before it
    // has been handled. Keepalive answers are left out of Sent().
    void Sync(int timeoutMs = 5000) {
        m_server.SendFrame(OP_PING, "pat\n");
        const std::size_t want = ++m_pings;
        ASSERT_TRUE(waitFor(
            [&] {
                std::size_t n = 0;
                for (const auto& f : m_server.Frames())
                    n += f.opcode == OP_PING && f.text == "pat\n" ? 1 : 0;
                return n >= want;
            },
            timeoutMs))
            << "the client did not answer the keepalive";
    }

    CChatPage* Chat() { return Main()->ChatPage(); }
    QString TranscriptText() { return Chat()->Transcript()->toPlainText(); }
    QString ChatTabText() { return Main()->Tabs()->tabText(TAB_CHAT); }
    QPushButton* Button(QObject* root, int id) { return findControlAs<QPushButton>(root, id); }

    std::size_t m_start = 0;
    std::size_t m_pings = 0;
};
