// The controller as a whole: the user-interface operations and their
// effect on the real main window, the dialogs, and clean-up at exit.
#include "net/NetworkWindow.h"
#include "store/TempStore.h"
#include "support/ClientFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>

namespace {
struct Expect {
    int id;
    int page; // tab index of the page that holds it
};
// Controls enabled only in some states, by state.
bool Enabled(CMainDlg* main, int page, int id) {
    // The search stays within one page because ids repeat: 1039 and 1040 are on both the users
    // page and the chat page.
    auto* w = qobject_cast<QWidget*>(findControl(main->Tabs()->widget(page), id));
    EXPECT_NE(w, nullptr) << "control " << id << " on page " << page;
    // A missing control has already failed the test above; returning false lets the remaining rows
    // still be checked.
    return w && w->isEnabled();
}
} // namespace

class Session_ : public ClientTest {};

TEST_F(Session_, EnablingFollowsTheStateTable) {
    StartConnected();
    CMainDlg* main = Main();
    // (page, id) -> enabled in UI_STARTUP, LOGGED_OUT, LOGGED_IN, IN_CHAT
    struct Row {
        int page, id;
        // Indexed like `states` below. Row 1040 of the users page, {0, 0, 1, 1}, is thus off at
        // start-up and when logged out, and on when logged in and in a chat.
        bool on[4];
    } rows[] = {
        {TAB_LOGIN, 1005, {1, 1, 0, 0}},    {TAB_LOGIN, 1006, {1, 1, 0, 0}},
        {TAB_LOGIN, 1007, {1, 1, 0, 0}},    {TAB_LOGIN, 1008, {1, 1, 0, 0}},
        {TAB_LOGIN, 1015, {1, 1, 1, 1}},    {TAB_LOGIN, 1009, {1, 1, 1, 1}},
        {TAB_USERS, 1019, {0, 0, 1, 0}},    {TAB_USERS, 1020, {0, 0, 1, 0}},
        {TAB_USERS, 1021, {0, 0, 1, 0}},    {TAB_USERS, 1022, {0, 0, 1, 0}},
        {TAB_USERS, 1039, {0, 0, 1, 0}},    {TAB_USERS, 1040, {0, 0, 1, 1}},
        {TAB_CHAT, 1032, {0, 0, 0, 1}},     {TAB_CHAT, 1029, {0, 0, 0, 1}},
        {TAB_CHAT, 1036, {0, 0, 0, 1}},     {TAB_CHAT, 1037, {0, 0, 0, 1}},
        {TAB_CHAT, 1038, {0, 0, 0, 1}},     {TAB_CHAT, 1039, {0, 0, 0, 1}},
        {TAB_CHAT, 1040, {0, 0, 0, 1}},     {TAB_CHAT, 1033, {1, 1, 1, 1}},
        {TAB_MESSAGES, 1025, {1, 1, 1, 1}}, {TAB_MESSAGES, 1026, {0, 0, 1, 1}},
        {TAB_MESSAGES, 1027, {0, 0, 1, 1}}, {TAB_MESSAGES, 1028, {0, 0, 1, 1}},
        {TAB_CONTENT, 1024, {1, 1, 1, 1}},  {TAB_CONTENT, 1, {0, 0, 1, 1}},
    };
    // The order must match the columns of `on` and the entries of `tabAfter`, since one index runs
    // through all three.
    const int states[4] = {UI_STARTUP, STATE_LOGGED_OUT, STATE_LOGGED_IN, STATE_IN_CHAT};
    const int tabAfter[4] = {TAB_LOGIN, TAB_LOGIN, TAB_USERS, TAB_CHAT};
    for (int s = 0; s < 4; ++s) {
        // Each state is applied on top of the one before, as in a real session, so a control left
        // over from the last state would show. The name is passed every time, but only the chat
        // state may put it in the tab's caption.
        Session().ApplyUiState(states[s], "Group");
        for (const Row& r : rows)
            EXPECT_EQ(Enabled(main, r.page, r.id), r.on[s])
                << "state " << states[s] << " id " << r.id;
        EXPECT_EQ(main->SaveChatAction()->isEnabled(), states[s] == STATE_IN_CHAT);
        EXPECT_EQ(main->Tabs()->currentIndex(), tabAfter[s]) << "state " << states[s];
        EXPECT_EQ(main->Tabs()->tabText(TAB_CHAT),
                  states[s] == STATE_IN_CHAT ? "Chatting with Group" : "Chat");
    }
    // Leaving the chat shows the users page and the plain caption again.
    Session().ApplyUiState(STATE_LOGGED_IN);
    EXPECT_EQ(main->Tabs()->currentIndex(), TAB_USERS);
    EXPECT_EQ(main->Tabs()->tabText(TAB_CHAT), "Chat");
    // The global flag has to fall together with the state, not just the visible page and caption.
    EXPECT_FALSE(g_inChat);
}

TEST_F(Session_, EveryControlHasAnIdAndAnAccessibleName) {
    StartConnected();
    int tagged = 0;
    for (QWidget* w : Main()->findChildren<QWidget*>()) {
        // Widgets without an id, such as the inner parts Qt makes for its own controls, are passed
        // over.
        if (!w->property(kControlIdProperty).isValid())
            continue;
        ++tagged;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->property(kControlIdProperty).toInt();
    }
    // Without a lower bound the loop would also pass if no widget carried an id at all.
    EXPECT_GE(tagged, 30);
    for (int id : {1002, 1009, 1010})
        EXPECT_NE(findControl(Main(), id), nullptr) << id;
    // Actions are not widgets, so the loop above does not meet them and they are looked up by id
    // here.
    for (int id : {32772, 32773, 32774, 16})
        EXPECT_NE(findControlAs<QAction>(Main(), id), nullptr) << id;
    EXPECT_EQ(Main()->Tabs()->count(), 5);
    const char* tabs[] = {"Login", "Users and Groups", "Chat", "Messages", "Course Content"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Main()->Tabs()->tabText(i), tabs[i]);
}

TEST_F(Session_, ProgressWrapsTitleAndStatus) {
    StartConnected();
    Session().SetProgressRange(0, 30);
    // Thirty steps of one lead from 0 exactly to the upper end, which must still show as 30; the
    // 31st step gives 0, not 1.
    for (int i = 0; i < 30; ++i)
        Session().StepProgress();
    EXPECT_EQ(Main()->ProgressValue(), 30);
    Session().StepProgress();
    EXPECT_EQ(Main()->ProgressValue(), 0) << "a step past the end starts again from the low end";

    Session().SetTitle("pat", "Physics");
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_EQ(Session().m_titleUserName, "pat");
    // Without arguments the title goes back to the logged-out form, while the stored user name is
    // kept.
    Session().SetTitle();
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
    EXPECT_EQ(Session().m_titleUserName, "pat") << "the last user stays for the chat log's name";
    Session().SetStatus("Ready");
    EXPECT_EQ(Main()->StatusText(), "Ready");
}

TEST_F(Session_, TextInputInsistsOnText) {
    StartConnected();
    CInputDlg dlg("Type a subject", m_prompter, Main());
    // open() returns at once, unlike exec(), so the test itself can press the buttons while the
    // dialog is up.
    dlg.open();
    auto* ok = findControlAs<QPushButton>(&dlg, 1);
    // The input is still empty, so OK must warn and leave the dialog open.
    ok->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Please type a subject, or press 'Cancel'"});
    auto* input = findControlAs<QLineEdit>(&dlg, 1055);
    EXPECT_EQ(input->maxLength(), 127);
    EXPECT_EQ(findControlAs<QPlainTextEdit>(&dlg, 1056)->toPlainText(), "Type a subject");
    input->setText("hello");
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Text(), "hello");

    // An answer without a value makes AskText return false, and then the caller's string must keep
    // its old content.
    m_prompter.texts = {std::optional<QString>()};
    QString out = "unchanged";
    EXPECT_FALSE(Session().AskText("p", out));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(Session_, OptionsCheckThePortAndSave) {
    StartConnected();
    Main()->ShowOptions();
    auto* dlg = Main()->findChild<COptionsDlg*>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(findControlAs<QLineEdit>(dlg, 1084)->text(), "127.0.0.1");
    // The dialog starts from the settings in use, here the address of the test's own server.
    EXPECT_EQ(findControlAs<QLineEdit>(dlg, 1083)->text(), QString::number(m_server.Port()));
    findControlAs<QLineEdit>(dlg, 1084)->setText("myhost");
    // Each of these must leave the dialog open. The warnings are not cleared in between, so the
    // count after the loop is one for each value.
    for (const char* bad : {"abc", "0", "-3", ""}) {
        findControlAs<QLineEdit>(dlg, 1083)->setText(bad);
        findControlAs<QPushButton>(dlg, 1)->click();
        EXPECT_TRUE(dlg->isVisible()) << bad;
    }
    EXPECT_EQ(m_prompter.Warnings().size(), 4);
    EXPECT_EQ(m_prompter.Warnings()[0],
              "You must put a number, greater than zero, for the port number.");
    // Leading digits are enough: "8080x" is accepted and saved as 8080, while "abc", with no digit
    // in front, was refused above.
    findControlAs<QLineEdit>(dlg, 1083)->setText("8080x");
    findControlAs<QPushButton>(dlg, 1)->click();
    EXPECT_EQ(ReadFileBytes("qln.ini"), "myhost:8080");
    EXPECT_EQ(Session().m_serverHost, "myhost");
    EXPECT_EQ(Session().m_serverPort, 8080);
    EXPECT_EQ(m_prompter.Entries("info: "),
              QStringList{"You must reload the class list for these changes to take effect."});
    EXPECT_TRUE(m_app->Link().IsOpen()) << "the current connection is not touched";
}

TEST_F(Session_, UnreadableSettingsEndTheClientBeforeAnyConnection) {
    struct Case {
        std::string content;
        bool ok;
    };
    // No colon at all is refused, a colon with nothing after it is accepted, and a host name of
    // 255 characters is refused even with a good port.
    const std::vector<Case> cases = {
        {"myhost", false}, {"myhost:", true}, {std::string(255, 'h').append(":1"), false}};
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFileBytes("qln.ini", c.content);
        // Declared before the client, so it is destroyed after it: the client holds a pointer to
        // it.
        ScriptedPrompter prompter;
        CApp app(&prompter);
        // Set before Start, so that the accepted case fails at looking up "myhost" and does not
        // reach the network.
        app.Session().Connection().Seams().resolve = [](const std::string&,
                                                        std::vector<NetAddress>&) { return false; };
        EXPECT_EQ(app.Start(), c.ok) << c.content;
        if (!c.ok) {
            EXPECT_EQ(
                prompter.Warnings(),
                QStringList{"Cannot read initialization file.\nPlease delete it and restart Vestrel."});
        }
        // A connect worker may still be running for the accepted case; it has to finish before the
        // client goes out of scope.
        WaitForWorker(app);
    }
}

TEST_F(Session_, ExitDeletesListedStoreFilesAndTheStore) {
    StartConnected();
    // A copy of the path, as the checks after the client's end still need it.
    std::string store = g_tempStoreDir;
    ASSERT_TRUE(std::filesystem::is_directory(store));
    // Masked to the permission bits, the mode must be exactly read, write and search for the
    // owner, with nothing for group or others.
    EXPECT_EQ(std::filesystem::status(store).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // rfind with position 0 can match only at the very start, so this asks whether the folder's
    // name begins with "temp".
    EXPECT_EQ(std::filesystem::path(store).filename().string().rfind("temp", 0), 0u);
    CreateStoreFile("a");
    CreateStoreFile("b");
    Session().m_tempFiles.PushFront("a");
    Session().m_tempFiles.PushFront("b");
    Session().m_tempFiles.PushFront("a"); // listed twice: the second delete is harmless
    // Destroying the client is its exit, and the clean-up happens here; with all its files listed,
    // the folder itself must go too.
    m_app.reset();
    EXPECT_FALSE(std::filesystem::exists(store));

    // A file that was never listed keeps the store.
    ScriptedPrompter prompter;
    {
        // The inner block ends this client before the checks below, while its prompter outside
        // lives on.
        CApp app(&prompter);
        app.Start();
        store = g_tempStoreDir;
        CreateStoreFile("stray");
        WaitForWorker(app);
    }
    EXPECT_TRUE(std::filesystem::exists(store + "/stray"));
    // The client left the folder in place, so the test removes it itself.
    std::filesystem::remove_all(store);
}
