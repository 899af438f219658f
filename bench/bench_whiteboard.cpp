// Whiteboard speed: received freehand segments handled with the window open beside drawing
// the same segments with QPainter straight into a QImage, and sending a 1600 by 1000 picture
// as OP_WB_IMAGE beside writing the same bitmap file alone. Both in the same run.
#include "SilentPrompter.h"
#include "app/Prompter.h"
#include "net/ServerLink.h"
#include "session/CSession.h"
#include "store/TempStore.h"
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"
#include "whiteboard/WbDraw.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// The board and both reference images use this one size, and the segment coordinates run from 0 to
// 1599 and 0 to 999. The picture comparison in BenchLines needs equal sizes.
constexpr int kWidth = 1600, kHeight = 1000, kSegments = 10000;

double Seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// A loopback listener that takes one connection and reads `expect` bytes, noting when the
// last one arrived.
class SinkServer {
public:
    // Binds to port 0, so the system picks a free port, and getsockname then reads back which one
    // it was. The socket is already listening before the thread starts, so Connect can complete
    // even if accept has not been reached yet.
    explicit SinkServer(std::size_t expect) : m_expect(expect) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            int fd = ::accept(m_listen, nullptr, nullptr);
            std::vector<char> buf(1 << 16);
            std::size_t got = 0;
            while (got < m_expect) {
                ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
                // Zero means the peer closed and a negative value means an error. Either one ends
                // the loop early, leaving m_got below m_expect, which BenchImageSend reports as
                // short.
                if (r <= 0)
                    break;
                got += static_cast<std::size_t>(r);
            }
            // Taken on the receiving thread, so the time until Finish gets to run is not counted.
            m_done = std::chrono::steady_clock::now();
            m_got = got;
            ::close(fd);
        });
    }
    ~SinkServer() {
        // Finish has already joined the thread in the normal course. The join here covers a sink
        // that is dropped without it, since destroying a joinable std::thread ends the program.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    // The connect itself is blocking and the descriptor is switched to non-blocking only
    // afterwards, so the caller gets a socket whose connection attempt is over. The caller owns
    // the descriptor.
    int Connect() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }
    // Call it once at most: a second join on the same thread would throw. It blocks until the
    // expected bytes have arrived or the connection has ended.
    std::chrono::steady_clock::time_point Finish(std::size_t* got) {
        m_thread.join();
        *got = m_got;
        return m_done;
    }

private:
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::size_t m_expect;
    // This and m_done are written by the thread and read only after the join, which is why they
    // need no lock.
    std::size_t m_got = 0;
    std::chrono::steady_clock::time_point m_done;
    std::thread m_thread;
};

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    int count = 0;
    // Returning false lets the event go on to the widget, so counting does not suppress the
    // painting being measured.
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// The fixed seed gives the same segments on each run of the same build. Each segment starts where
// the previous one ended, like a freehand stroke, and the fifth value cycles from 1 to 8: i = 7
// gives 8, i = 8 gives 1 again.
std::vector<WbShape> RandomSegments() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1);
    std::vector<WbShape> out;
    int px = x(rng), py = y(rng);
    for (int i = 0; i < kSegments; ++i) {
        const int nx = x(rng), ny = y(rng);
        out.push_back({px, py, nx, ny, 1 + i % 8, 2});
        px = nx;
        py = ny;
    }
    return out;
}

void BenchLines(CSession& session) {
    const std::vector<WbShape> segments = RandomSegments();
    // The frames are formatted before the clock starts, so building their text is not part of the
    // measured time.
    std::vector<WireMessage> frames;
    for (const WbShape& s : segments)
        frames.push_back({OP_WB_LINE, FormatWbShape(s)});

    session.Dispatch({OP_WB_BLANK, FormatWbBlank(kWidth, kHeight)});
    CWhiteboardDlg& board = session.Whiteboard().WhiteboardDlg(0);
    QApplication::processEvents();
    PaintCounter paints;
    board.Canvas()->installEventFilter(&paints);

    // Frames are handed over in slices of 0.5 ms with a turn of the event loop between, as
    // the connection does it; the longest turn-to-turn gap shows how responsive the window is.
    QElapsedTimer t;
    t.start();
    std::size_t next = 0;
    qint64 worstGap = 0;
    while (next < frames.size()) {
        QElapsedTimer slice;
        slice.start();
        // The clock is checked before each frame, so a slice can overrun 0.5 ms by the length of
        // one Dispatch, and a slow frame still makes progress.
        while (next < frames.size() && slice.nsecsElapsed() < 500000)
            session.Dispatch(frames[next++]);
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents();
        // The slice clock is still running after processEvents, so the gap covers the frames of
        // the slice plus the event loop turn that follows, painting included.
        worstGap = std::max(worstGap, slice.nsecsElapsed());
    }
    // One more turn inside the timed span, so that events still pending after the last slice count
    // towards the result.
    QApplication::processEvents();
    const double ours = Seconds(t);

    QImage reference = MakeWhitePicture(kWidth, kHeight);
    QElapsedTimer r;
    r.start();
    for (const WbShape& s : segments) {
        QPainter p(&reference);
        p.setPen(QPen(WbColorValue(s.color), s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(s.x1, s.y1, s.x2, s.y2);
    }
    const double ref = Seconds(r);
    QImage oneReference = MakeWhitePicture(kWidth, kHeight);
    QElapsedTimer r1;
    r1.start();
    {
        // The inner scope ends the painter before the time is read, so its teardown is counted as
        // it is in the per-segment loop.
        QPainter p(&oneReference);
        for (const WbShape& s : segments) {
            p.setPen(
                QPen(WbColorValue(s.color), s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(s.x1, s.y1, s.x2, s.y2);
        }
    }
    const double ref1 = Seconds(r1);

    std::printf("wb_lines_segments_per_s: %.0f\n", kSegments / ours);
    std::printf("wb_lines_reference_per_s (QPainter per segment into QImage): %.0f\n",
                kSegments / ref);
    std::printf("wb_lines_reference_one_painter_per_s: %.0f\n", kSegments / ref1);
    std::printf("wb_lines_canvas_paints: %d for %d segments\n", paints.count, kSegments);
    std::printf("wb_lines_longest_slice_ms: %.2f\n", static_cast<double>(worstGap) / 1e6);
    // Compares image contents with the picture drawn by one painter per segment; a "no" means the
    // timings do not stand for the same result.
    std::printf("wb_lines_same_picture: %s\n", board.Picture() == reference ? "yes" : "no");
    // A ratio of times, so above 1 the board is slower: 0.10 s against 0.05 s prints 2.00.
    std::printf("wb_lines_ratio (ours / per-segment reference time): %.2f\n", ours / ref);
    std::printf("wb_lines_ratio_one_painter: %.2f\n", ours / ref1);
    session.Dispatch({OP_WB_CLOSE, ""});
}

void BenchImageSend(CSession& session, CServerLink& link) {
    // A capture-like picture: smooth areas and detail.
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    // Red and green change slowly, blue changes from pixel to pixel. At x = 70, y = 10 red is 10,
    // green is 2, and blue is (70 ^ 10) & 63 = 12, times 4 = 48.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixel(x, y, qRgb((x / 7) & 255, (y / 5) & 255, ((x ^ y) & 63) * 4));
    const int depth = 24;
    const std::size_t fileSize = EncodeBitmap(picture, depth).size();
    // Built here for its length: the sink has to know how many bytes, frame and bitmap together,
    // make up a complete transfer.
    const std::string head = EncodeFrame(OP_WB_IMAGE, std::to_string(fileSize) + "\n");

    // Each side's best of several runs, so a busy machine's pauses do not decide the ratio.
    constexpr int kRuns = 9;
    // Reference: writing the same bitmap file alone.
    const std::string refPath = g_tempStoreDir + "/reference.bmp";
    double ref = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer r;
        r.start();
        WriteBitmapToPath(refPath, picture, depth);
        ref = std::min(ref, Seconds(r));
    }
    std::filesystem::remove(refPath);

    double ours = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        // A sink accepts a single connection, so each run needs a new one.
        SinkServer sink(head.size() + fileSize);
        link.Adopt(sink.Connect());
        // No request and answer are exchanged here, so the slot is put into its chat state by hand
        // before the dialog is set up.
        session.Whiteboard().m_whiteboardSlots[0].state = WB_SLOT_CHAT;
        CWhiteboardDlg& board = session.Whiteboard().WhiteboardDlg(0);
        board.Create(nullptr, session.Whiteboard().WhiteboardTitle(0));
        board.MakeBlankPicture(kWidth, kHeight);
        board.DrawShape(0, 0, 0, 0, 7, TOOL_LINE, 2, false);
        // The picture as the area selection leaves it, then PictureDone.
        const_cast<QImage&>(board.Picture()) = picture;
        board.m_pictureType = PICTURE_CAPTURE;
        // The end time comes from the sink's thread, so both ends are read from the same steady
        // clock and can be subtracted.
        const auto start = std::chrono::steady_clock::now();
        session.Whiteboard().WhiteboardPictureDone(0);
        // The picture goes out from the event loop as the socket takes it.
        while (link.Sending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::size_t got = 0;
        // Waits for the receiver, since an empty send queue on this side does not mean that the
        // last byte has arrived.
        const auto end = sink.Finish(&got);
        link.Close();
        if (got != head.size() + fileSize)
            std::printf("wb_image_send: short (%zu of %zu bytes)\n", got, head.size() + fileSize);
        ours = std::min(ours, std::chrono::duration<double>(end - start).count());
        // The window and the slot are put back so that the next round can set them up again.
        board.Destroy();
        session.Whiteboard().m_whiteboardSlots[0].state = WB_SLOT_FREE;
    }
    std::printf("wb_image_send_ms (PictureDone to last body byte, %zu bytes): %.2f\n", fileSize,
                ours * 1e3);
    std::printf("wb_image_reference_write_ms (the same bitmap file alone): %.2f\n", ref * 1e3);
    std::printf("wb_image_ratio: %.2f\n", ours / ref);
}
} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin. No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // BenchImageSend writes its reference file under the store's directory, so nothing is run
    // without it.
    if (!CreateTempStore()) {
        std::printf("no temporary store\n");
        return 1;
    }
    SilentPrompter prompter;
    CServerLink link;
    CSession session(link, prompter);
    link.SetCallbacks([&] { session.OnSocketReadable(); }, [] {});
    // Set directly, as no login takes place. BenchLines hands its frames straight to Dispatch, and
    // the link first gets a socket in BenchImageSend.
    session.m_state = STATE_IN_CHAT;
    BenchLines(session);
    BenchImageSend(session, link);
    DeleteStoreFile("whiteboard.bmp");
    return 0;
}
