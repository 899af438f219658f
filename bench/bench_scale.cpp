// Large classes and floods against the real client: the real windows
// offscreen, the fake class server over loopback. Each figure is printed
// beside a reference measured in the same run that does the same work on
// plain widgets directly, and the ratio last.
//   directory_10000: 10,000 OP_DIRECTORY_ADD, then a ping: time to its echo.
//   snapshot_N: OP_URL_LIST .. OP_LOGIN_DONE with N members, then N
//     OP_DIRECTORY_ADD: time until the whole directory is shown.
//   chat_flood_100000: 100,000 OP_CHAT_TEXT in a chat: time to the next echo.
#include "app/Encryption.h"
#include "app/App.h"
#include "app/MainDlg.h"
#include "collab/ChatPage.h"
#include "login/DirectoryEntry.h"
#include "login/TabStopDelegate.h"
#include "login/UsersPage.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "support/FakeServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {
// Counts the paint events a widget's viewport receives, to show that the
// window keeps painting during a flood.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

double Seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

std::string MemberName(int i) {
    return "member" + std::to_string(i);
}

std::string MemberRecord(int i) {
    return MemberName(i) + "\nf2\nf3\nRoom " + std::to_string(i % 40) + "\nsubj\nIdle\n0\nf8\n";
}

// Runs the event loop until cond holds (no sleeping: the figure is the time).
bool Spin(const std::function<bool()>& cond, double limitSeconds = 600) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (Seconds(t) > limitSeconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One client, started against a fresh fake server, its main window shown.
struct Client {
    ScratchDir dir;
    FakeServer server;
    ScriptedPrompter prompter;
    std::unique_ptr<CApp> app;

    Client() {
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(server.Port()));
        app = std::make_unique<CApp>(&prompter);
        app->Start();
        Spin([&] { return !server.Frames().empty(); }, 10);
        CSession& s = app->Session();
        s.m_userName = "pat";
    }
    ~Client() { app.reset(); }
    CSession& Session() { return app->Session(); }
    CMainDlg* Main() { return app->MainWindow(); }

    // Sends the bytes and a ping with the user's name, and waits for its echo.
    // The window is left to show itself and go idle first.
    double SendAndPing(const std::string& bytes) {
        settle(100);
        const std::string echo = EncodeFrame(OP_PING, "pat\n");
        const std::size_t before = Count(echo);
        QElapsedTimer t;
        t.start();
        server.SendBytes(bytes + echo);
        std::size_t polls = 0;
        Spin([&] { return ++polls % 64 == 0 && Count(echo) > before; });
        return Seconds(t);
    }
    std::size_t Count(const std::string& what) {
        const std::string all = server.Received();
        std::size_t n = 0;
        for (auto p = all.find(what); p != std::string::npos; p = all.find(what, p + 1))
            ++n;
        return n;
    }
};

// The reference: the same rows put straight into a list like the page's
// (same delegate and row settings) and the member names into a TextList,
// then the list painted once.
double DirectFill(int members) {
    QListWidget list;
    list.setItemDelegate(new CTabStopDelegate(70, &list));
    list.setUniformItemSizes(true);
    list.resize(400, 300);
    list.show();
    settle(100);
    TextList names;
    QElapsedTimer t;
    t.start();
    list.addItem(FromWire(kIndividualsHeader));
    for (int i = 0; i < members; ++i) {
        names.PushFront(MemberName(i));
        auto e = ParseDirectoryEntry(MemberRecord(i));
        auto* item = new QListWidgetItem(FromWire(MemberRow(*e)));
        item->setData(Qt::UserRole, QByteArray::fromStdString(e->name));
        list.addItem(item);
    }
    list.scrollToBottom();
    list.repaint();
    QCoreApplication::processEvents();
    return Seconds(t);
}

double Directory(int members) {
    Client c;
    c.Session().m_state = STATE_LOGGED_IN;
    c.Session().ApplyUiState(STATE_LOGGED_IN);
    std::string bytes = EncodeFrame(OP_DIRECTORY_RESET, "");
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_DIRECTORY_ADD, MemberRecord(i));
    c.Main()->SelectPage(TAB_USERS);
    PaintCounter counter;
    QWidget* view = c.Main()->UsersPage()->Individuals()->viewport();
    view->installEventFilter(&counter);
    double s = c.SendAndPing(bytes);
    view->removeEventFilter(&counter);
    std::printf("directory_%d_list_paints: %d\n", members, counter.paints);
    return c.Main()->UsersPage()->Individuals()->count() == members + 1 ? s : 0.0;
}

// `members` adds, then every member updated and removed again, then a ping.
double DirectoryChurn(int members) {
    Client c;
    c.Session().m_state = STATE_LOGGED_IN;
    c.Session().ApplyUiState(STATE_LOGGED_IN);
    std::string bytes = EncodeFrame(OP_DIRECTORY_RESET, "");
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_DIRECTORY_ADD, MemberRecord(i));
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_DIRECTORY_UPDATE, MemberRecord(i));
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_DIRECTORY_REMOVE, MemberRecord(i));
    double s = c.SendAndPing(bytes);
    return c.Main()->UsersPage()->Individuals()->count() == 1 ? s : 0.0;
}

double Snapshot(int members) {
    Client c;
    c.Session().m_state = STATE_LOGGED_OUT;
    std::string bytes = EncodeFrame(OP_URL_LIST, "2\n");
    bytes += EncodeFrame(OP_URL_ENTRY, "Syllabus\nhttp://example.org/syllabus\n");
    bytes += EncodeFrame(OP_URL_ENTRY, "Notes\nhttp://example.org/notes\n");
    bytes += EncodeFrame(OP_URL_LIST_END, "");
    bytes += EncodeFrame(OP_MEMBER_LIST, std::to_string(members) + "\n");
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_MEMBER_ENTRY, std::to_string(i) + "\n" + MemberName(i) + "\n");
    bytes += EncodeFrame(OP_LOGIN_DONE, "");
    bytes += EncodeFrame(OP_DIRECTORY_RESET, "");
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_DIRECTORY_ADD, MemberRecord(i));
    // Shown: every row is in the list, and the window has painted since.
    QListWidget* list = c.Main()->UsersPage()->Individuals();
    c.Main()->SelectPage(TAB_USERS);
    double s = c.SendAndPing(bytes);
    QElapsedTimer t;
    t.start();
    list->scrollToBottom();
    list->repaint();
    QCoreApplication::processEvents();
    s += Seconds(t);
    return list->count() == members + 1 ? s : 0.0;
}

// 100,000 OP_MEMBER_ENTRY, each stepping the progress bar, then a ping.
double MemberEntries(int members) {
    Client c;
    c.Session().m_state = STATE_LOGGED_OUT;
    std::string bytes = EncodeFrame(OP_MEMBER_LIST, std::to_string(members) + "\n");
    for (int i = 0; i < members; ++i)
        bytes += EncodeFrame(OP_MEMBER_ENTRY, std::to_string(i) + "\n" + MemberName(i) + "\n");
    return c.SendAndPing(bytes);
}

std::string ChatRecord(int i) {
    return "kim\nline " + std::to_string(i) + " of the flood, with a few words in it\n";
}

double ChatFlood(int lines) {
    Client c;
    c.Session().m_state = STATE_LOGGED_IN;
    c.Session().ApplyUiState(STATE_LOGGED_IN);
    c.Session().EnterChat("kim");
    std::string bytes;
    for (int i = 0; i < lines; ++i)
        bytes += EncodeFrame(OP_CHAT_TEXT, ChatRecord(i));
    c.Main()->SelectPage(TAB_CHAT);
    PaintCounter counter;
    QWidget* view = c.Main()->ChatPage()->Transcript()->viewport();
    view->installEventFilter(&counter);
    const double s = c.SendAndPing(bytes);
    view->removeEventFilter(&counter);
    std::printf("chat_flood_%d_transcript_paints: %d (%.0f a second)\n", lines, counter.paints,
                s > 0 ? counter.paints / s : 0.0);
    return s;
}

// The reference: the same frames decoded and their lines appended to a plain
// text widget of the same kind, then painted once.
double DirectChat(int lines) {
    std::string bytes;
    for (int i = 0; i < lines; ++i)
        bytes += EncodeFrame(OP_CHAT_TEXT, ChatRecord(i));
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(400, 300);
    edit.show();
    settle(100);
    QElapsedTimer t;
    t.start();
    FrameDecoder decoder;
    decoder.Feed(bytes.data(), bytes.size());
    WireMessage frame;
    while (decoder.Next(frame) == FrameDecoder::Result::Frame) {
        FieldReader fields(frame.text);
        std::string name, text;
        fields.ReadField(name);
        fields.ReadField(text);
        QTextCursor end = edit.textCursor();
        end.movePosition(QTextCursor::End);
        edit.setTextCursor(end);
        edit.insertPlainText(QStringLiteral("%1: %2\n").arg(FromWire(name), FromWire(text)));
        edit.ensureCursorVisible();
    }
    edit.repaint();
    QCoreApplication::processEvents();
    return Seconds(t);
}

// The best of a few rounds, so that neither side gains from a warm cache or
// loses to a noisy moment; a failed round (0) spoils the figure.
double Best(int rounds, const std::function<double()>& run) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const double s = run();
        if (s <= 0)
            return 0;
        best = best == 0 ? s : std::min(best, s);
    }
    return best;
}

void Report(const char* name, double client, double reference, const char* target) {
    std::printf("%s_client_s: %.3f\n", name, client);
    std::printf("%s_direct_s: %.3f\n", name, reference);
    std::printf("%s_ratio: %.2f (%s)\n", name, reference > 0 ? client / reference : 0.0, target);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    g_defaultEncryption = EncryptionMode::Off; // the fake server speaks plain only
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Only the named parts: bench_scale [directory] [snapshot] [chat]
    auto wanted = [&](const char* part) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == part)
                return true;
        return false;
    };
    if (wanted("churn"))
        for (int n : {5000, 10000, 20000})
            std::printf("directory_churn_%d_s: %.3f\n", n, DirectoryChurn(n));
    if (wanted("members"))
        std::printf("member_entries_100000_then_ping_s: %.3f\n", MemberEntries(100000));
    if (wanted("ping"))
        std::printf("ping_alone_s: %.4f\n", Best(5, [] { return Directory(0); }));
    if (wanted("chat-20000"))
        Report("chat_flood_20000", ChatFlood(20000), DirectChat(20000), "target <= 2");
    if (wanted("directory-20000"))
        std::printf("directory_20000_client_s: %.3f\n", Directory(20000));
    if (wanted("directory-growth"))
        for (int n : {2500, 5000, 10000, 20000})
            std::printf("directory_%d_client_s: %.3f\n", n, Directory(n));
    if (wanted("directory"))
        Report("directory_10000", Best(3, [] { return Directory(10000); }),
               Best(3, [] { return DirectFill(10000); }), "target <= 3");
    if (wanted("snapshot")) {
        const double s2 = Best(9, [] { return Snapshot(2000); });
        const double d2 = Best(9, [] { return DirectFill(2000); });
        const double s4 = Best(9, [] { return Snapshot(4000); });
        const double d4 = Best(9, [] { return DirectFill(4000); });
        Report("snapshot_2000", s2, d2, "target <= 3");
        Report("snapshot_4000", s4, d4, "target <= 3");
        std::printf("snapshot_growth_4000_over_2000: %.2f (target <= 2.2)\n", s2 > 0 ? s4 / s2 : 0);
    }
    if (wanted("chat"))
        Report("chat_flood_100000", ChatFlood(100000), DirectChat(100000), "target <= 2");
    return 0;
}
