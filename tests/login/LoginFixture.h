#pragma once
// A client that has fetched a class list from the fake server, with helpers
// to log in through the Login page and to feed the logged-in snapshot. The
// classes name the fake server itself, so "Login" reconnects to it.
#include "collab/OpenUrl.h"
#include "login/LoginPage.h"
#include "support/ClientFixture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>

class LoginTest : public ClientTest {
protected:
    LoginTest() {
        // No test may start a browser: every address handed on is recorded.
        g_openUrl = [this](const QUrl& url) {
            opened.push_back(url.toString());
            return openResult;
        };
    }
    ~LoginTest() override { g_openUrl = OpenUrlWithDesktop; }

    std::string Entry(const std::string& name, const std::string& description,
                      const std::string& host = "127.0.0.1", int port = -1) {
        return name + "\n" + description + "\n" + host + "\n" +
               std::to_string(port < 0 ? m_server.Port() : port) + "\n5\n";
    }

    // The class-list conversation: OP_CLASS_LIST, the entries, OP_LOGGED_OUT.
    void LoadClasses(const std::vector<std::string>& entries, int announced = -1) {
        m_server.SendFrame(OP_CLASS_LIST,
                           std::to_string(announced < 0 ? entries.size() : announced) + "\n");
        for (const auto& e : entries)
            m_server.SendFrame(OP_CLASS_ENTRY, e);
        m_server.SendFrame(OP_LOGGED_OUT, "");
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    }

    void StartWithClasses() {
        StartConnected();
        LoadClasses({Entry("Physics", "Intro course"), Entry("Art", "Drawing")});
    }

    CLoginPage* Page() { return Main()->LoginPage(); }
    QStringList ClassItems() {
        QStringList items;
        for (int i = 0; i < Page()->ClassList()->count(); ++i)
            items << Page()->ClassList()->item(i)->text();
        return items;
    }
    // IDs repeat across pages (1040 is "Logout of Class" and "Disconnect"),
    // so buttons are looked up on their page.
    void Press(int id, QWidget* page = nullptr) {
        auto* button = findControlAs<QPushButton>(page ? page : Page(), id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    // Selects the item, types name and password and presses "Login".
    void PressLogin(const QString& item, const QString& name, const QString& password) {
        auto found = Page()->ClassList()->findItems(item, Qt::MatchExactly);
        if (found.isEmpty())
            Page()->ClassList()->clearSelection();
        else
            Page()->ClassList()->setCurrentItem(found.front());
        Page()->NameEdit()->setText(name);
        Page()->PasswordEdit()->setText(password);
        Press(1008);
    }

    // Presses "Login" and waits for OP_LOGIN on the new connection.
    void LoginConnects(const QString& item = QStringLiteral("Physics[Intro course]")) {
        int before = m_server.Accepted();
        PressLogin(item, QStringLiteral("pat"), QStringLiteral("secret"));
        ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == before + 1 && !Frames().empty(); }))
            << "no OP_LOGIN arrived";
    }

    // Waits until everything sent so far was handled: the client answers a
    // ping that carries its own name.
    void Sync() {
        const std::string text = Session().m_userName + "\n";
        auto answers = [&] {
            int n = 0;
            for (const auto& f : Frames())
                n += f.opcode == OP_PING && f.text == text;
            return n;
        };
        int before = answers();
        m_server.SendFrame(OP_PING, text);
        ASSERT_TRUE(waitFor([&] { return answers() > before; })) << "ping not answered";
    }

    // The snapshot after a successful login, without the directory.
    void SendSnapshot() {
        m_server.SendFrame(OP_URL_LIST, "2\n");
        m_server.SendFrame(OP_URL_ENTRY, "Syllabus\nhttp://example.org/syllabus\n");
        m_server.SendFrame(OP_URL_ENTRY, "Notes\n  http://example.org/notes \n");
        m_server.SendFrame(OP_URL_LIST_END, "");
        m_server.SendFrame(OP_MEMBER_LIST, "2\n");
        m_server.SendFrame(OP_MEMBER_ENTRY, "1\nkim\n");
        m_server.SendFrame(OP_MEMBER_ENTRY, "2\npat\n");
        m_server.SendFrame(OP_LOGIN_DONE, "");
    }

    void LogIn() {
        StartWithClasses();
        LoginConnects();
        SendSnapshot();
        ASSERT_TRUE(waitFor([&] {
            return Session().m_state == STATE_LOGGED_IN && Main()->StatusText() == "Ready";
        }));
    }

    std::vector<QString> opened;
    UrlOpenResult openResult = UrlOpenResult::Opened;
};

inline int CountFrames(const std::vector<WireMessage>& frames, std::uint8_t op) {
    int n = 0;
    for (const auto& f : frames)
        n += f.opcode == op;
    return n;
}

inline std::vector<std::string> Texts(const TextList& list) {
    return {list.begin(), list.end()};
}
