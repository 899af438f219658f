// The whiteboard's controller built from the session core alone, with its windows but without
// CSession: frames both ways go through the core, the window's signals reach the controller,
// and what it needs of other features comes only through the links it is given.
#include "net/Opcodes.h"
#include "net/ServerLink.h"
#include "net/WireProtocol.h"
#include "session/SessionCore.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"
#include "whiteboard/WbDraw.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
class Core : public CSessionCore {
public:
    using CSessionCore::CSessionCore;
    using CSessionCore::SetOwnerWindow;
};

class WhiteboardAlone : public ::testing::Test {
protected:
    WhiteboardAlone() : m_core(m_link, m_prompter), m_board(m_core) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        m_link.Adopt(fds[0]);
        m_peer = fds[1];
        m_core.SetOwnerWindow(&m_owner);
        m_core.m_state = STATE_IN_CHAT;
        m_board.eventText = [this](const QString& text) { m_events << text; };
        m_board.showStatus = [this](const QString& text) { m_status << text; };
    }
    ~WhiteboardAlone() override { ::close(m_peer); }

    // Every byte the core has sent so far.
    std::string Sent() {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(m_peer, buffer, sizeof buffer, 0)) > 0;)
            m_sent.append(buffer, static_cast<std::size_t>(n));
        return m_sent;
    }
    bool SentFrame(std::uint8_t opcode, const std::string& text) {
        return waitFor([&] { return Sent().find(EncodeFrame(opcode, text)) != std::string::npos; });
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        const QPointF local = QPointF(p) + QPointF(1, 1); // the canvas's one-pixel border
        QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    ScratchDir m_scratch;
    ScriptedPrompter m_prompter;
    CServerLink m_link;
    Core m_core;
    CWhiteboard m_board;
    QWidget m_owner;
    int m_peer = -1;
    std::string m_sent;
    QStringList m_events, m_status;
};
} // namespace

TEST_F(WhiteboardAlone, FramesGoBothWaysThroughTheCore) {
    m_board.OnWbBlank({OP_WB_BLANK, FormatWbBlank(120, 90)});
    CWhiteboardDlg& dlg = m_board.WhiteboardDlg(0);
    ASSERT_TRUE(dlg.Exists());
    EXPECT_EQ(m_board.m_whiteboardSlots[0].state, WB_SLOT_CHAT);
    EXPECT_EQ(dlg.Window()->parentWidget(), &m_owner) << "the core's owner window owns it";
    EXPECT_EQ(dlg.Window()->windowTitle(), "WhiteBoard - shared in the chat");
    EXPECT_EQ(dlg.Picture().size(), QSize(120, 90));

    // A line drawn on the canvas leaves as the window's signal and the core's frame.
    QWidget* canvas = dlg.Canvas();
    Mouse(canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, {40, 30}, Qt::NoButton);
    EXPECT_TRUE(SentFrame(OP_WB_LINE, FormatWbShape(WbShape{10, 10, 40, 30, kWbBlack, kWbDefaultPenWidth})));

    // The other side closes it: the changed picture is offered for saving (declined).
    m_prompter.yesNo = {false};
    m_board.OnWbClose({OP_WB_CLOSE, ""});
    EXPECT_FALSE(dlg.Exists());
    EXPECT_EQ(m_board.m_whiteboardSlots[0].state, WB_SLOT_FREE);
    EXPECT_TRUE(m_prompter.shown.contains(
        "yesno: The whiteboard is closing. Would you like to save the whiteboard?"));
}

TEST_F(WhiteboardAlone, WhatOtherFeaturesGiveComesThroughItsLinks) {
    // Two whiteboards at once: everyone's closes, said in a line that names no one.
    m_board.OnWbBlank({OP_WB_BLANK, FormatWbBlank(120, 90)});
    m_board.OnWbBlank({OP_WB_BLANK, FormatWbBlank(60, 40)});
    EXPECT_FALSE(m_board.WhiteboardDlg(0).Exists());
    EXPECT_TRUE(SentFrame(OP_WB_CLOSE, ""));
    EXPECT_EQ(m_events, QStringList{"The whiteboard was closed."});
    EXPECT_TRUE(m_prompter.shown.contains(
        "info: Multiple people attempted to send a whiteboard.\nClosing everyone's whiteboard."));

    // A capture hides the owner window and the windows the link names, and shows them again.
    QWidget floating;
    m_board.floatingWindows = [&] { return std::vector<QWidget*>{&floating}; };
    m_owner.show();
    floating.show();
    m_board.HideClientWindows();
    EXPECT_FALSE(m_owner.isVisible());
    EXPECT_FALSE(floating.isVisible());
    m_board.ShowClientWindows();
    EXPECT_TRUE(m_owner.isVisible());
    EXPECT_TRUE(floating.isVisible());

    // Slots of the stored messages: the read window's sender names a viewed whiteboard.
    m_board.viewedMessageSender = [] { return QStringLiteral("kim"); };
    m_board.m_whiteboardSlots[3] = WhiteboardSlot{WB_SLOT_VIEW, "map"};
    EXPECT_EQ(m_board.WhiteboardTitle(3), "WhiteBoard - map, from kim's message");
}
