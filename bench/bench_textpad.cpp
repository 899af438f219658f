// The TextPad's receiving side, each figure beside a reference measured in
// the same run: a 1 MiB OP_TP_CONTENTS received and loaded into the open
// window against writing the same bytes to a file and reading them back; a
// whole text of one line (1 MiB and 16 MiB) received, loaded and painted
// against a text of the same size in 80-character lines; and 20,000
// OP_TP_CHAR frames applied through the real link and dispatcher to a
// 100 KiB text against inserting the same characters with one call.
#include "SilentPrompter.h"
#include "app/Controls.h"
#include "app/Prompter.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "store/TempStore.h"
#include "textpad/TextPad.h"
#include "textpad/TextPadDlg.h"
#include "textpad/TextPadFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
double Seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Writes the bytes into one end of a socket pair from its own thread; the
// client's link adopts the other end.
class Feeder {
public:
    explicit Feeder(std::string bytes) : m_bytes(std::move(bytes)) {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        m_client = fds[0];
        m_server = fds[1];
    }
    ~Feeder() {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_server);
    }
    int ClientEnd() const { return m_client; }
    void Start() {
        m_thread = std::thread([this] {
            std::size_t sent = 0;
            while (sent < m_bytes.size()) {
                ssize_t w =
                    ::send(m_server, m_bytes.data() + sent, m_bytes.size() - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += static_cast<std::size_t>(w);
            }
        });
    }

private:
    std::string m_bytes;
    int m_client = -1;
    int m_server = -1;
    std::thread m_thread;
};

std::string SampleText(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog";
        text += line % 7 == 0 ? "\t\xe9\xe8\x80\n" : "\n";
    }
    text.resize(size);
    return text;
}

// Words and blanks in 80-character lines, or the same without a line break.
std::string ShapedText(std::size_t size, bool oneLine) {
    const std::string words = "the quick brown fox jumps over the lazy dog \xe9\xe8 ";
    std::string text;
    text.reserve(size + 80);
    std::size_t column = 0;
    while (text.size() < size) {
        for (char c : words) {
            if (!oneLine && column == 79) {
                text += '\n';
                column = 0;
            }
            text += c;
            ++column;
        }
    }
    text.resize(size);
    return text;
}

double FileRoundTrip(const std::string& bytes) {
    QElapsedTimer t;
    t.start();
    const std::string path = *StorePath("bench reference");
    WriteWholeFile(path, bytes.data(), bytes.size());
    std::string back(bytes.size(), '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t got = 0;
    while (got < back.size()) {
        ssize_t r = ::read(fd, back.data() + got, back.size() - got);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    const double s = Seconds(t);
    DeleteStoreFile("bench reference");
    return got == bytes.size() ? s : 0.0;
}

double ReceiveAndLoad(CSession& session, CServerLink& link, CTextPadDlg& pad,
                      const std::string& text) {
    const std::string line = TextPadContentsLine(text.size());
    Feeder feeder(line + text);
    link.Adopt(feeder.ClientEnd());
    link.WatchRead();
    WireMessage frame{OP_TP_CONTENTS, std::to_string(line.size() + text.size()) + "\n"};
    QElapsedTimer t;
    t.start();
    feeder.Start();
    // The body is fed from the readable socket as the event loop runs.
    session.Dispatch(frame);
    while (session.ReceivingBody())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // What the window shows is laid out when it is painted.
    pad.Window()->repaint();
    const double s = Seconds(t);
    link.Close();
    return pad.Text().size() == static_cast<qsizetype>(text.size()) ? s : 0.0;
}

// Counts the text field's paint events and the longest time without one.
class PaintCounter : public QObject {
public:
    int paints = 0;
    double longestGap = 0;
    void Start() {
        paints = 0;
        longestGap = 0;
        m_clock.start();
        m_last = 0;
    }
    void Stop() { Mark(); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            Mark();
        }
        return false;
    }

private:
    void Mark() {
        const double now = Seconds(m_clock);
        longestGap = std::max(longestGap, now - m_last);
        m_last = now;
    }
    QElapsedTimer m_clock;
    double m_last = 0;
};
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SilentPrompter prompter(false); // a question is answered No
    CServerLink link;
    CSession session(link, prompter);
    CNetworkWindow network(session);
    session.RegisterNetworkWindow(&network);
    link.SetCallbacks([&] { session.OnSocketReadable(); }, [] {});
    CreateTempStore();
    CTextPadDlg pad;
    session.TextPad().SetDialog(&pad);
    session.TextPad().OpenTextPad(false);
    QCoreApplication::processEvents();

    // "chars" runs the character frames only (for a profiler).
    const bool charsOnly = argc > 1 && std::string_view(argv[1]) == "chars";
    if (!charsOnly) {
        // A whole text of 1 MiB: best of interleaved rounds on each side.
        const std::string whole = SampleText(1u << 20);
        double reference = 1e9, client = 1e9;
        for (int round = 0; round < 5; ++round) {
            reference = std::min(reference, FileRoundTrip(whole));
            session.TextPad().OnTpOpen(WireMessage{OP_TP_OPEN, ""});
            client = std::min(client, ReceiveAndLoad(session, link, pad, whole));
            QCoreApplication::processEvents();
        }
        // The field's own share: building the text's lines in the widget.
        double field = 1e9;
        const QString decoded =
            QString::fromLatin1(whole.data(), static_cast<qsizetype>(whole.size()));
        for (int round = 0; round < 5; ++round) {
            pad.ClearText();
            QElapsedTimer t;
            t.start();
            pad.LoadText(decoded);
            field = std::min(field, Seconds(t));
        }
        // The parts of the rest, each alone: the widget's own setPlainText (what
        // the field cannot go below is the document's block building, measured on
        // a document of its own), the Windows-1252 decoding.
        double widgetSet = 1e9, bareDocument = 1e9, decode = 1e9;
        for (int round = 0; round < 5; ++round) {
            pad.ClearText();
            QElapsedTimer t;
            t.start();
            pad.Field()->setPlainText(decoded);
            widgetSet = std::min(widgetSet, Seconds(t));
            QTextDocument own;
            own.setUndoRedoEnabled(false);
            t.restart();
            own.setPlainText(decoded);
            bareDocument = std::min(bareDocument, Seconds(t));
            t.restart();
            const QString back = FromWire(whole);
            decode = std::min(decode, back.size() == decoded.size() ? Seconds(t) : 1e9);
        }
        pad.ClearText();
        // One line against 80-character lines, 1 MiB and 16 MiB.
        for (std::size_t mib : {std::size_t{1}, std::size_t{16}}) {
            const std::string lines = ShapedText(mib << 20, false);
            const std::string oneLine = ShapedText(mib << 20, true);
            double inLines = 1e9, inOne = 1e9;
            for (int round = 0; round < (mib == 1 ? 5 : 3); ++round) {
                session.TextPad().OnTpOpen(WireMessage{OP_TP_OPEN, ""});
                inLines = std::min(inLines, ReceiveAndLoad(session, link, pad, lines));
                session.TextPad().OnTpOpen(WireMessage{OP_TP_OPEN, ""});
                inOne = std::min(inOne, ReceiveAndLoad(session, link, pad, oneLine));
                QCoreApplication::processEvents();
            }
            std::printf("contents_%zumib_80_char_lines_ms: %.2f\n", mib, inLines * 1e3);
            std::printf("contents_%zumib_one_line_ms: %.2f\n", mib, inOne * 1e3);
            std::printf("contents_%zumib_one_line_ratio: %.2f\n", mib, inOne / inLines);
        }
        pad.ClearText();
        std::printf("contents_1mib_file_write_read_ms: %.2f\n", reference * 1e3);
        std::printf("contents_1mib_field_load_only_ms: %.2f\n", field * 1e3);
        std::printf("contents_1mib_widget_setplaintext_ms: %.2f\n", widgetSet * 1e3);
        std::printf("contents_1mib_bare_document_ms: %.2f\n", bareDocument * 1e3);
        std::printf("contents_1mib_decode_ms: %.2f\n", decode * 1e3);
        std::printf("contents_1mib_receive_stage_decode_ms: %.2f\n", (client - field) * 1e3);
        std::printf("contents_1mib_receive_and_load_ms: %.2f\n", client * 1e3);
        std::printf("contents_ratio: %.2f\n", client / reference);
    }

    // 20,000 characters into a 100 KiB text, caret in the middle.
    const std::string base = SampleText(100u << 10);
    const int kChars = 20000;
    std::string chars;
    std::string frames;
    for (int i = 0; i < kChars; ++i) {
        const char c = i % 61 == 60 ? '\n' : static_cast<char>('a' + i % 26);
        chars += c;
        frames += EncodeFrame(OP_TP_CHAR, std::string("\x1b-A\n") + c + "\n");
    }
    PaintCounter counter;
    pad.Field()->viewport()->installEventFilter(&counter);
    pad.LoadText(QString::fromLatin1(base.data(), static_cast<qsizetype>(base.size())));
    pad.Select(static_cast<int>(base.size() / 2), static_cast<int>(base.size() / 2));
    QCoreApplication::processEvents();
    const int want = static_cast<int>(base.size()) + kChars;
    double flood = 0;
    {
        Feeder feeder(frames);
        link.Adopt(feeder.ClientEnd());
        link.WatchRead();
        QElapsedTimer t;
        t.start();
        counter.Start();
        feeder.Start();
        // The field as the window holds it: Field() would put waiting
        // characters in at every look and so decide how often they go in.
        const auto* field = static_cast<const QPlainTextEdit*>(FindControl(pad.Window(), 1041));
        while (field->document()->characterCount() - 1 < want && Seconds(t) < 120)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        flood = Seconds(t);
        counter.Stop();
        link.Close();
    }
    const int paintsDuringFlood = counter.paints;
    const double gapDuringFlood = counter.longestGap;

    pad.LoadText(QString::fromLatin1(base.data(), static_cast<qsizetype>(base.size())));
    pad.Select(static_cast<int>(base.size() / 2), static_cast<int>(base.size() / 2));
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    QTextCursor cursor = pad.Field()->textCursor();
    cursor.insertText(QString::fromLatin1(chars.data(), static_cast<qsizetype>(chars.size())));
    pad.Field()->setTextCursor(cursor);
    QCoreApplication::processEvents();
    const double single = Seconds(t);

    std::printf("chars_per_second_frames: %.0f\n", kChars / flood);
    std::printf("chars_per_second_one_insert: %.0f\n", kChars / single);
    std::printf("paints_during_frames: %d\n", paintsDuringFlood);
    std::printf("longest_time_without_paint_ms: %.1f\n", gapDuringFlood * 1e3);
    std::printf("chars_ratio: %.1f\n", flood / single);
    pad.Close();
    session.TextPad().SetDialog(nullptr);
    RemoveTempStore();
    return 0;
}
