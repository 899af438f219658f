#pragma once
// The whiteboard tests' fixture: the client in a chat with kim, helpers that drive a
// whiteboard window's canvas and palettes with real mouse and key events, and the bytes the
// client sent (bodies included).
#include "collab/ChatFixture.h"
#include "whiteboard/WbDraw.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

// The frames a server relays between the participants' whiteboards.
inline bool IsWhiteboardFrame(std::uint8_t op) {
    return (op >= OP_WB_BLANK && op <= OP_WB_FILLED_ELLIPSE) || op == OP_WB_CLOSE;
}

class WhiteboardTest : public ChatTest {
protected:
    void StartWbChat() {
        StartInChat();
        m_startBytes = m_server.Received().size();
    }
    CWhiteboardDlg& Board(int slot = 0) { return Session().Whiteboard().WhiteboardDlg(slot); }
    WhiteboardSlot& Slot(int slot = 0) {
        return Session().Whiteboard().m_whiteboardSlots[static_cast<std::size_t>(slot)];
    }
    // Everything the client sent since the test's start, bodies included.
    std::string Bytes() { return m_server.Received().substr(m_startBytes); }

    // A keepalive that works while bodies are in the byte stream.
    void SyncBytes() {
        ASSERT_TRUE(PingUntilAnswered(m_server, "pat", m_startBytes, ++m_byteSyncs))
            << "the client did not answer the keepalive";
    }
    // The bytes with every keepalive answer taken out.
    std::string BytesWithoutPings() {
        std::string all = Bytes();
        const std::string answer = EncodeFrame(OP_PING, "pat\n");
        for (std::size_t p; (p = all.find(answer)) != std::string::npos;)
            all.erase(p, answer.size());
        return all;
    }

    // Real mouse events on a canvas, in picture coordinates.
    static void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        const QPointF local = QPointF(p) + QPointF(1, 1); // the one-pixel border
        QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void Drag(QWidget* w, std::initializer_list<QPoint> points) {
        auto it = points.begin();
        Mouse(w, QEvent::MouseButtonPress, *it, Qt::LeftButton);
        for (++it; it != points.end(); ++it)
            Mouse(w, QEvent::MouseMove, *it, Qt::LeftButton);
        Mouse(w, QEvent::MouseButtonRelease, *(points.end() - 1), Qt::NoButton);
    }
    // A click released on a palette row.
    static void PickRow(QWidget* palette, int row) {
        const QPointF local(10, 1 + row * 20 + 10);
        QMouseEvent e(QEvent::MouseButtonRelease, local, palette->mapToGlobal(local),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(palette, &e);
    }
    static void Key(QWidget* w, int key, const QString& text,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(w, &e);
    }
    // What the canvas shows now, painted as it paints itself on the screen.
    static QImage Shown(CWbCanvas* canvas) {
        return canvas->grab(canvas->contentsRect()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    void PickTool(int tool, int slot = 0) { PickRow(Board(slot).ToolPalette(), tool - 1); }
    void PickColor(int index, int slot = 0) {
        PickRow(Board(slot).ColorPalette(), WbColorRow(index));
    }
    // A chat whiteboard opened by a received OP_WB_BLANK.
    void ReceiveBlank(int width, int height) {
        m_server.SendFrame(OP_WB_BLANK, FormatWbBlank(width, height));
        ASSERT_TRUE(waitFor([&] { return Board().Exists() && Board().LaidOut(); }));
    }

    std::size_t m_startBytes = 0;
    std::size_t m_byteSyncs = 0;
};
