// Stored messages: a list of 5,000 entries handled from OP_MESSAGE_LIST to
// OP_MESSAGE_LIST_END beside filling the same list widget directly, and a
// message with three 20 MiB file attachments read through the real link
// beside a plain recv loop over the same bytes, and a message with one 20 MiB
// file attachment sent through Send's path beside reading the same file and
// sending it on a plain socket, all in the same run.
// Prints "name: value" lines, the ratios last.
#include "app/Encryption.h"
#include "SilentPrompter.h"
#include "app/App.h"
#include "app/Controls.h"
#include "app/MainDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "net/ServerLink.h"
#include "store/TempStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProgressBar>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// The port in the zeroed address is 0, so the kernel picks a free one, and getsockname reads it
// back into `port`. The caller closes the returned socket.
int Listen(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The kernel completes the connection from the listener's backlog, so this may run before the
// server thread has reached its accept. The socket is left in blocking mode.
int Connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Accepts one connection, writes the head, then `fill` bytes of filler after
// each of the given texts, then waits for one byte back.
void Serve(int listenFd, const std::string& head, const std::vector<std::string>& parts,
           std::size_t fill) {
    int c = ::accept(listenFd, nullptr, nullptr);
    // A send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
    // closed peer into an error return, where the default would be a signal that ends the process.
    auto sendAll = [c](const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    };
    // One mebibyte, built once and shared by every call: a 20 MiB attachment goes out as 20 passes
    // of the loop below, and a fill of 0 skips it.
    static const std::string filler(1 << 20, 'f');
    sendAll(head.data(), head.size());
    for (const std::string& part : parts) {
        sendAll(part.data(), part.size());
        for (std::size_t left = fill; left > 0;) {
            std::size_t n = std::min(left, filler.size());
            sendAll(filler.data(), n);
            left -= n;
        }
    }
    // Holds the connection open until the client has stopped its clock and sent a byte. A client
    // that just closes ends the wait too, as recv then returns 0.
    char b;
    ::recv(c, &b, 1, 0);
    ::close(c);
}

// Accepts one connection and reads `expect` bytes; `done` is when the last arrived.
void Drain(int listenFd, std::size_t expect, std::chrono::steady_clock::time_point* done,
           std::size_t* got) {
    int c = ::accept(listenFd, nullptr, nullptr);
    std::vector<char> buf(1 << 16);
    *got = 0;
    // Ends at `expect` bytes or when the peer closes, so a short transfer leaves *got below
    // `expect` and doesn't block the thread for good. The caller may read *got and *done only
    // after joining the thread.
    while (*got < expect) {
        ssize_t r = ::recv(c, buf.data(), buf.size(), 0);
        if (r <= 0)
            break;
        *got += static_cast<std::size_t>(r);
    }
    *done = std::chrono::steady_clock::now();
    ::close(c);
}

double Seconds(QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Runs the event loop, untimed, until what the previous measurement left
// queued has run: the progress bar's held repaint (resumed by a 16 ms
// timer), a shown bar's layout, deferred deletions. Each measurement then
// pays only for its own work.
void Settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
} // namespace

int main(int argc, char** argv) {
    g_defaultEncryption = EncryptionMode::Off; // the fake server speaks plain only
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("bench_messages_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    std::uint16_t idlePort = 0;
    int idle = Listen(idlePort);
    std::ofstream("qln.ini") << "127.0.0.1:" << idlePort;
    SilentPrompter prompter;
    CApp app(&prompter);
    if (!app.Start())
        return 1;
    CSession& session = app.Session();
    CServerLink& link = app.Link();
    QListWidget* list = app.MainWindow()->MessagesPage()->MessageList();

    // ---- The list ----
    constexpr int kEntries = 5000;
    std::vector<WireMessage> frames;
    frames.push_back({OP_MESSAGE_LIST, std::to_string(kEntries) + "\n"});
    std::vector<QString> rows;
    for (int i = 0; i < kEntries; ++i) {
        frames.push_back({OP_MESSAGE_ENTRY, std::to_string(i) + "\namy,bob,cat\nkim\nLab report " +
                                                std::to_string(i) + "~1_0_2_\nx\ny\n0\n0\n3\n"});
        rows.push_back(QStringLiteral("%1\tamy,bob,cat\tkim\tLab report %1\t1\t0\t2").arg(i));
    }
    frames.push_back({OP_MESSAGE_LIST_END, ""});
    // The main progress bar steps once per entry; the same run is also
    // measured with the bar hidden, which shows what its painting costs.
    auto* bar = qobject_cast<QProgressBar*>(FindControl(app.MainWindow(), 1010));
    int barUpdates = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&barUpdates] { ++barUpdates; });
    double handled = 1e9, direct = 1e9, handledNoBar = 1e9;
    int barUpdatesPerList = 0;
    for (int round = 0; round < 5; ++round) {
        // Each part starts from a window with nothing left queued by the part before.
        Settle();
        QElapsedTimer t;
        t.start();
        list->clear();
        for (const QString& r : rows)
            list->addItem(r);
        QCoreApplication::processEvents();
        direct = std::min(direct, Seconds(t));
        Settle();
        barUpdates = 0;
        t.restart();
        for (const WireMessage& f : frames)
            session.Dispatch(f);
        QCoreApplication::processEvents();
        handled = std::min(handled, Seconds(t));
        barUpdatesPerList = barUpdates;
        bar->hide();
        Settle();
        t.restart();
        for (const WireMessage& f : frames)
            session.Dispatch(f);
        QCoreApplication::processEvents();
        handledNoBar = std::min(handledNoBar, Seconds(t));
        bar->show();
    }
    // The same list through the real connection: decoded by the link and
    // handed over by the dispatcher in its time slices.
    std::string stream;
    for (const WireMessage& f : frames)
        stream += EncodeFrame(f.opcode, f.text);
    double viaLink = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::uint16_t port = 0;
        int l = Listen(port);
        std::thread server(Serve, l, stream, std::vector<std::string>{}, 0);
        link.Close();
        app.MainWindow()->SetStatusText(QStringLiteral("waiting"));
        QElapsedTimer t;
        t.start();
        link.Adopt(Connect(port));
        link.WatchRead();
        while (app.MainWindow()->StatusText() != QStringLiteral("Ready") && Seconds(t) < 60)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        viaLink = std::min(viaLink, Seconds(t));
        session.SendRaw("x", 1);
        server.join();
        link.Close();
        ::close(l);
    }
    const bool listOk =
        list->count() == kEntries &&
        list->item(0)->text() == QStringLiteral("0\tamy,bob,cat\tkim\tLab report 0\t1\t0\t2");
    std::printf("list_us_per_entry_direct_fill: %.2f\n", direct / kEntries * 1e6);
    std::printf("list_us_per_entry_handled: %.2f%s\n", handled / kEntries * 1e6,
                listOk ? "" : " (rows wrong)");
    std::printf("list_us_per_entry_handled_bar_hidden: %.2f\n", handledNoBar / kEntries * 1e6);
    std::printf("list_progress_bar_updates: %d\n", barUpdatesPerList);
    std::printf("list_us_per_entry_through_link: %.2f\n", viaLink / kEntries * 1e6);

    // ---- Reading three 20 MiB attachments ----
    constexpr std::size_t kAttachment = 20u << 20;
    const WireMessage reply{OP_READ_MESSAGE, "1\namy\nkim\nBig~0_0_3_\nx\ny\n0\n0\n3\n"};
    const std::string head = "2\nt" + std::string(1, '\0');
    std::vector<std::string> headers;
    for (const char* n : {"big1.bin", "big2.bin", "big3.bin"})
        headers.push_back(std::string(n) + "\n3\n" + std::to_string(kAttachment) + "\n");
    std::size_t total = head.size() + 3 * kAttachment;
    for (const auto& h : headers)
        total += h.size();
    double plain = 0, client = 0, clientNoBar = 0;
    bool readOk = true;
    for (int round = 0; round < 4; ++round) {
        {
            std::uint16_t port = 0;
            int l = Listen(port);
            std::thread server(Serve, l, head, headers, kAttachment);
            int fd = Connect(port);
            QElapsedTimer t;
            t.start();
            char buf[kBodyChunk];
            for (std::size_t left = total; left > 0;) {
                ssize_t r = ::recv(fd, buf, std::min(left, sizeof buf), 0);
                if (r <= 0)
                    break;
                left -= static_cast<std::size_t>(r);
            }
            plain = std::max(plain, static_cast<double>(total) / 1e6 / Seconds(t));
            ::send(fd, "x", 1, MSG_NOSIGNAL);
            server.join();
            ::close(fd);
            ::close(l);
        }
        for (bool hidden : {false, true}) {
            bar->setVisible(!hidden);
            std::uint16_t port = 0;
            int l = Listen(port);
            std::thread server(Serve, l, head, headers, kAttachment);
            link.Close();
            link.Adopt(Connect(port));
            link.WatchRead();
            QElapsedTimer t;
            t.start();
            // The reply's bytes are fed from the readable socket as the event loop runs.
            session.Messages().OnReadMessageReply(reply);
            while (session.ReceivingBody())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            double s = Seconds(t);
            for (const char* n : {"big1.bin", "big2.bin", "big3.bin"}) {
                readOk = readOk && StoreFileSize(n) == static_cast<std::int32_t>(kAttachment);
                DeleteStoreFile(n);
            }
            readOk = readOk && app.ReadDialog().Exists();
            // A window that still lists the files would keep the next round's
            // downloads from taking their names.
            session.Messages().CloseReadDialog();
            double& best = hidden ? clientNoBar : client;
            best = std::max(best, static_cast<double>(total) / 1e6 / s);
            session.SendRaw("x", 1);
            server.join();
            link.Close();
            ::close(l);
        }
    }
    std::printf("read_mb_per_second_plain_recv: %.1f\n", plain);
    std::printf("read_mb_per_second_client: %.1f%s\n", client, readOk ? "" : " (files wrong)");
    std::printf("read_mb_per_second_client_bar_hidden: %.1f\n", clientNoBar);
    bar->show();

    // ---- Sending one 20 MiB attachment ----
    {
        const std::string content(kAttachment, 's');
        CreateStoreFile("send.bin");
        AppendStoreFile("send.bin", content.data(), content.size());
        MessageDraft draft;
        draft.recipients.PushFront("amy");
        draft.subject = "Big";
        draft.date = "1/2/2026";
        draft.body = "t";
        draft.files = 1;
        draft.attachments.PushFront("send.bin");
        double sent = 1e9, sentNoBar = 1e9, plainSend = 1e9;
        bool sendOk = true;
        for (int round = 0; round < 4; ++round) {
            // Reference: the same file read in large blocks and sent on a plain socket.
            {
                std::uint16_t port = 0;
                int l = Listen(port);
                std::chrono::steady_clock::time_point done;
                std::size_t got = 0;
                std::thread sink(Drain, l, kAttachment, &done, &got);
                int fd = Connect(port);
                const auto start = std::chrono::steady_clock::now();
                int file = ::open(StorePath("send.bin")->c_str(), O_RDONLY);
                std::vector<char> buf(256 << 10);
                for (ssize_t r; (r = ::read(file, buf.data(), buf.size())) > 0;)
                    for (ssize_t off = 0; off < r;) {
                        ssize_t w = ::send(fd, buf.data() + off, static_cast<std::size_t>(r - off),
                                           MSG_NOSIGNAL);
                        if (w <= 0)
                            break;
                        off += w;
                    }
                ::close(file);
                sink.join();
                plainSend =
                    std::min(plainSend, std::chrono::duration<double>(done - start).count());
                ::close(fd);
                ::close(l);
            }
            for (bool hidden : {false, true}) {
                bar->setVisible(!hidden);
                std::uint16_t port = 0;
                int l = Listen(port);
                std::chrono::steady_clock::time_point done;
                std::size_t got = 0;
                // The frame, the length line and body, the header and the file.
                const std::size_t expect =
                    EncodeFrame(OP_SEND_MESSAGE, "amy\n" + session.m_userName + "\nBig~0_0_1_\n" +
                                                     session.m_className + "\n1/2/2026\n0\n0\n1\n")
                        .size() +
                    std::string("2\nt").size() + 1 +
                    std::string("send.bin\n3\n" + std::to_string(kAttachment) + "\n").size() +
                    kAttachment;
                std::thread sink(Drain, l, expect, &done, &got);
                link.Close();
                link.Adopt(Connect(port));
                const auto start = std::chrono::steady_clock::now();
                // The message goes out from the event loop as the socket takes it.
                session.Messages().SendComposedMessage(draft);
                while (link.Sending())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                link.Close();
                sink.join();
                sendOk = sendOk && got == expect;
                double& best = hidden ? sentNoBar : sent;
                best = std::min(best, std::chrono::duration<double>(done - start).count());
                ::close(l);
            }
            bar->show();
        }
        DeleteStoreFile("send.bin");
        std::printf("send_mb_per_second_plain: %.1f\n", kAttachment / 1e6 / plainSend);
        std::printf("send_mb_per_second_client: %.1f%s\n", kAttachment / 1e6 / sent,
                    sendOk ? "" : " (short)");
        std::printf("send_mb_per_second_client_bar_hidden: %.1f\n", kAttachment / 1e6 / sentNoBar);
        std::printf("send_ratio: %.2f (client / plain)\n", plainSend / sent);
    }

    std::printf("list_ratio: %.2f (target <= 1.5, like for like)\n",
                direct > 0 ? handled / direct : 0.0);
    std::printf("read_ratio: %.2f (target >= 0.8)\n", plain > 0 ? client / plain : 0.0);
    app.EndRun();
    ::close(idle);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(work);
    return 0;
}
