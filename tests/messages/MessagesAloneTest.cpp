// The stored messages' controller built from the session core alone, with its
// windows but without CSession: the list frames reach the Messages tab, the
// windows' signals reach the controller, and the login hook closes a draft.
#include "messages/ComposeDlg.h"
#include "messages/Messages.h"
#include "messages/MessagesPage.h"
#include "net/Opcodes.h"
#include "net/ServerLink.h"
#include "net/WireProtocol.h"
#include "session/SessionCore.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"
#include "whiteboard/WbSlot.h"

#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <gtest/gtest.h>

namespace {
class Core : public CSessionCore {
public:
    using CSessionCore::CSessionCore;
    using CSessionCore::SetOwnerWindow;
};

class MessagesAlone : public ::testing::Test {
protected:
    MessagesAlone() : m_core(m_link, m_prompter), m_messages(m_core, Links()) {
        m_core.SetOwnerWindow(&m_owner);
        m_messages.SubscribeToCore();
        m_messages.RegisterMessagesPage(&m_page);
        m_messages.RegisterComposeDialog(&m_compose);
        m_core.m_className = "cs101";
        m_core.m_userName = "pat";
    }
    ~MessagesAlone() override {
        m_compose.Close();
        m_messages.RegisterComposeDialog(nullptr);
    }
    MessageLinks Links() {
        MessageLinks links;
        links.whiteboardSlot = [this](int slot) -> WhiteboardSlot& {
            return m_slots[static_cast<std::size_t>(slot)];
        };
        links.soundWindowForDraft = [] { return false; };
        links.showUnread = [this](int count) { m_unread = count; };
        return links;
    }
    void Frame(std::uint8_t opcode, const std::string& text) {
        const WireMessage f{opcode, text};
        if (opcode == OP_MESSAGE_LIST)
            m_messages.OnMessageList(f);
        else if (opcode == OP_MESSAGE_ENTRY)
            m_messages.OnMessageEntry(f);
        else
            m_messages.OnMessageListEnd(f);
    }

    ScratchDir m_scratch;
    ScriptedPrompter m_prompter;
    CServerLink m_link;
    Core m_core;
    std::array<WhiteboardSlot, kWhiteboardSlots> m_slots{};
    int m_unread = -1;
    CMessages m_messages;
    QWidget m_owner;
    CMessagesPage m_page{nullptr};
    CComposeDlg m_compose;
};
} // namespace

TEST_F(MessagesAlone, TheListReachesThePageAndItsButtonsTheController) {
    Frame(OP_MESSAGE_LIST, "2\n");
    Frame(OP_MESSAGE_ENTRY, "12\npat\nkim\nLab~1_0_2_\nx\ny\n0\n0\n3\n");
    Frame(OP_MESSAGE_ENTRY, "13\npat\nbob\nPlain\nx\ny\n0\n0\n0\n");
    Frame(OP_MESSAGE_LIST_END, "");
    QListWidget* list = m_page.MessageList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().startsWith("12\t"));
    EXPECT_EQ(m_unread, 2);
    EXPECT_TRUE(m_messages.IsMessageUnread(13));

    // Read without a selected row is the controller's warning; Create New
    // Message opens the compose window with the class's members.
    m_core.m_state = STATE_LOGGED_IN;
    m_core.m_classMembers.PushFront("kim");
    for (QPushButton* b : m_page.findChildren<QPushButton*>())
        if (b->text() == "Read")
            b->click();
    EXPECT_EQ(m_prompter.shown.back(), "warning: You must choose a message.");
    for (QPushButton* b : m_page.findChildren<QPushButton*>())
        if (b->text() == "Create New Message")
            b->click();
    ASSERT_TRUE(m_messages.ComposeWindowOpen());
    EXPECT_EQ(m_compose.Window()->parentWidget(), &m_owner);
}

TEST_F(MessagesAlone, LoggingOutThroughTheCoreHookClosesAnEmptyDraft) {
    m_core.m_state = STATE_LOGGED_IN;
    ASSERT_TRUE(m_messages.BeginCompose());
    m_core.m_state = STATE_LOGGED_OUT;
    m_core.Hooks().loginStateChanged.Notify(STATE_LOGGED_OUT);
    // Closed once the logout has run its course, without a question: nothing was entered.
    EXPECT_TRUE(waitFor([&] { return !m_messages.ComposeWindowOpen(); }));
    EXPECT_TRUE(m_prompter.shown.isEmpty());
}
