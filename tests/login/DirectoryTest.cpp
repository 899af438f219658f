// The Users and Groups page against the fake server: the directory frames,
// the row search, the group roster and the page's buttons.
#include "LoginFixture.h"

#include "login/TabStopDelegate.h"
#include "login/UsersPage.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

namespace {
// Feeds directory records through the fake server and compares the two lists on the page, the
// session's roster and the requests sent back. Two builders make records of eight lines, and the
// fixture sends them, picks rows and reads the lists back as text. The client handles frames in
// the order sent, but only after they arrive, so a Sync has to stand between sending and checking.
// One test paints rows to measure their columns, and the last replays a long repeatable run of
// changes against a simple model.
std::string Member(const std::string& name, const std::string& status, const std::string& location,
                   int group = 0) {
    return name + "\nf2\nf3\n" + location + "\nsubj\n" + status + "\n" + std::to_string(group) +
           "\nf8\n";
}

// The group number comes from the label, not from the seventh line, which stays 0 here. The
// subject is the fifth line and becomes the second column of the row.
std::string Group(const std::string& label, const std::string& subject) {
    return label + "\nf2\nf3\nloc\n" + subject + "\nst\n0\nf8\n";
}

// These texts are row 0 of their lists, so the first record is at row 1. Rows are single strings
// with tabs between the columns.
const QString kMembersHeader = QStringLiteral("Name\tStatus\tLocation");
const QString kGroupsHeader = QStringLiteral("Group Number\tSubject of Group");
} // namespace

class DirectoryTest : public LoginTest {
protected:
    // The reset puts the header rows in place before records are added. It is not waited for here;
    // the test's first Sync covers it too.
    void StartDirectory() {
        StartConnected();
        m_server.SendFrame(OP_DIRECTORY_RESET, "");
    }
    // The header row is included, so expected lists must begin with it.
    QStringList Rows(QListWidget* list) {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows << list->item(i)->text();
        return rows;
    }
    QStringList Members() { return Rows(Main()->UsersPage()->Individuals()); }
    QStringList Groups() { return Rows(Main()->UsersPage()->Groups()); }
    void Send(std::uint8_t op, const std::string& text) { m_server.SendFrame(op, text); }
    // Row -1 stands for nothing chosen. Qt keeps the current row and the selection apart, so both
    // are cleared.
    void Select(QListWidget* list, int row) {
        list->setCurrentRow(row);
        if (row < 0)
            list->clearSelection();
    }
};

// Members are listed by name ignoring case, groups by number, each row as it came.
TEST_F(DirectoryTest, AddsGoInSortedOrderAndFillTheRoster) {
    StartDirectory();
    Send(OP_DIRECTORY_ADD, Member("kim", "Busy", "Library", 3));
    Send(OP_DIRECTORY_ADD, Group("Group #12", "Optics"));
    Send(OP_DIRECTORY_ADD, Member("lee", "Idle", "Lab"));
    Send(OP_DIRECTORY_ADD, Member("Bea", "Idle", "Lab"));
    // The number is read from index 7 of the label, here "f friends", which is no number and gives
    // group 0.
    Send(OP_DIRECTORY_ADD, Member("Group of friends", "x", "y")); // the word Group: a group
    Send(OP_DIRECTORY_ADD, Member("amy", "Away", "Home", 12));
    Send(OP_DIRECTORY_ADD, "\n\n"); // no record at all: ignored
    Sync();
    // Bea stands between amy and kim because case is ignored; a plain comparison would put the
    // capital first.
    EXPECT_EQ(Members(), (QStringList{kMembersHeader, "amy\tAway\tHome", "Bea\tIdle\tLab",
                                      "kim\tBusy\tLibrary", "lee\tIdle\tLab"}));
    EXPECT_EQ(Groups(), (QStringList{kGroupsHeader, "0\tsubj", "12\tOptics"}));
    // Each added member goes to the front of the roster, so it reads newest first, unlike the
    // sorted page. Groups do not enter it.
    EXPECT_EQ(Texts(Session().m_groupRoster),
              (std::vector<std::string>{"amy\n12\n", "Bea\n0\n", "lee\n0\n", "kim\n3\n"}));
    // A member whose status changes keeps the place of the name.
    Send(OP_DIRECTORY_UPDATE, Member("amy", "Busy", "Lab", 12));
    Sync();
    EXPECT_EQ(Members()[1], "amy\tBusy\tLab");

    // A reset restores the header rows and leaves the roster alone.
    Send(OP_DIRECTORY_RESET, "ignored\n");
    Sync();
    EXPECT_EQ(Members(), QStringList{kMembersHeader});
    EXPECT_EQ(Groups(), QStringList{kGroupsHeader});
    EXPECT_EQ(Session().m_groupRoster.Size(), 4u);
}

TEST_F(DirectoryTest, RowsAreFoundByTheirWholeFirstColumn) {
    StartDirectory();
    Send(OP_DIRECTORY_ADD, Member("Patrick", "Busy", "Lab"));
    Send(OP_DIRECTORY_ADD, Member("Pat", "Busy", "Lab"));
    Send(OP_DIRECTORY_ADD, Member("pat", "Busy", "Lab"));
    Send(OP_DIRECTORY_ADD, Group("Group #12", "Twelve"));
    Send(OP_DIRECTORY_ADD, Group("Group #1", "One"));
    // Prefixes, other case, the header's first word and unlisted rows.
    Send(OP_DIRECTORY_UPDATE, Member("Pat", "Away", "Home"));
    // "Name" equals the first column of the header row, so this update and the removal after it
    // check that the search passes over the header.
    Send(OP_DIRECTORY_UPDATE, Member("Name", "x", "y"));
    Send(OP_DIRECTORY_REMOVE, Member("Name", "x", "y"));
    Send(OP_DIRECTORY_REMOVE, Member("Patr", "x", "y"));
    // Group 1 must be found by its whole number and not through the row of group 12, which begins
    // with the same digit.
    Send(OP_DIRECTORY_UPDATE, Group("Group #1", "Uno"));
    Send(OP_DIRECTORY_REMOVE, Group("Group #3", "none"));
    Send(OP_DIRECTORY_UPDATE, Group("Group #4", "none"));
    Sync();
    // Names that differ only in case are ordered by exact comparison, so "Pat" comes before "pat".
    EXPECT_EQ(Members(), (QStringList{kMembersHeader, "Pat\tAway\tHome", "pat\tBusy\tLab",
                                      "Patrick\tBusy\tLab"}));
    EXPECT_EQ(Groups(), (QStringList{kGroupsHeader, "1\tUno", "12\tTwelve"}));

    // The number alone picks the row; the empty subject does not have to match "Twelve".
    Send(OP_DIRECTORY_REMOVE, Group("Group #12", ""));
    Send(OP_DIRECTORY_REMOVE, "pat\nf2\nf3\nf4\nf5\nf6\nf7\n"); // seven fields are enough
    Sync();
    EXPECT_EQ(Members(), (QStringList{kMembersHeader, "Pat\tAway\tHome", "Patrick\tBusy\tLab"}));
    EXPECT_EQ(Groups(), (QStringList{kGroupsHeader, "1\tUno"}));
}

TEST_F(DirectoryTest, RosterUpdateAndRemovalRules) {
    StartDirectory();
    Send(OP_DIRECTORY_ADD, Member("kim", "a", "b", 1));
    Send(OP_DIRECTORY_ADD, Member("lee", "a", "b", 2));
    Send(OP_DIRECTORY_ADD, Member("kim", "a", "b", 3)); // a second row and entry for kim
    Sync();
    // Each add goes to the front even when the name is already there, so kim has two entries with
    // the later group 3 first.
    ASSERT_EQ(Texts(Session().m_groupRoster),
              (std::vector<std::string>{"kim\n3\n", "lee\n2\n", "kim\n1\n"}));

    // Only the first entry of the name changes, and it moves to the front.
    Send(OP_DIRECTORY_UPDATE, Member("lee", "c", "d", 9));
    Send(OP_DIRECTORY_UPDATE, Member("kim", "c", "d", 5));
    Sync();
    EXPECT_EQ(Texts(Session().m_groupRoster),
              (std::vector<std::string>{"kim\n5\n", "lee\n9\n", "kim\n1\n"}));
    // The first of kim's rows was replaced; the new one comes after kim's older row.
    EXPECT_EQ(Members(), (QStringList{kMembersHeader, "kim\ta\tb", "kim\tc\td", "lee\tc\td"}));

    // A listed member without a roster entry: the row changes, the roster does not.
    Session().m_groupRoster.RemoveText("lee\n9\n");
    Send(OP_DIRECTORY_UPDATE, Member("lee", "e", "f", 4));
    // Not listed at all: nothing changes.
    Send(OP_DIRECTORY_UPDATE, Member("zed", "e", "f", 4));
    Sync();
    EXPECT_EQ(Texts(Session().m_groupRoster), (std::vector<std::string>{"kim\n5\n", "kim\n1\n"}));
    EXPECT_EQ(Members(), (QStringList{kMembersHeader, "kim\ta\tb", "kim\tc\td", "lee\te\tf"}));

    // Removal takes every roster entry of the name (exact case) and one row.
    Session().m_groupRoster.PushFront("Kim\n2\n");
    // Only the name counts in a removal. Both of kim's roster entries go, but just the upper row,
    // "kim\ta\tb", leaves the page.
    Send(OP_DIRECTORY_REMOVE, Member("kim", "", ""));
    Sync();
    EXPECT_EQ(Texts(Session().m_groupRoster), std::vector<std::string>{"Kim\n2\n"});
    EXPECT_EQ(Members(), (QStringList{kMembersHeader, "kim\tc\td", "lee\te\tf"}));
}

TEST_F(DirectoryTest, ButtonsWarnOnBadSelections) {
    StartDirectory();
    // The own name must match one of the listed members for the "connect to yourself" case below.
    Session().m_userName = "me";
    Session().m_state = STATE_LOGGED_IN;
    Session().ApplyUiState(STATE_LOGGED_IN);
    Send(OP_DIRECTORY_ADD, Member("kim", "Busy", "Lab"));
    Send(OP_DIRECTORY_ADD, Member("me", "Busy", "Lab"));
    Send(OP_DIRECTORY_ADD, Group("Group 7", "Short label")); // reads as group 0
    Send(OP_DIRECTORY_ADD, Group("Group #7", "Optics"));
    Sync();
    auto* users = Main()->UsersPage();
    // Row numbers follow the sorted lists: in Individuals, kim is 1 and me is 2. In Groups, the
    // label "Group 7" is too short to hold a number and reads as 0, so it sorts ahead of group 7
    // and is the bad row 1. Button 1020 asks for a chat and 1022 joins a group.
    const struct {
        QListWidget* list;
        int row;
        int button;
        const char* warning;
    } cases[] = {
        {users->Individuals(), -1, 1020, "You must choose a user to chat with."},
        {users->Individuals(), 0, 1020, "You must choose a user to chat with."},
        {users->Groups(), -1, 1022, "You must choose a group to join."},
        {users->Groups(), 0, 1022, "You must choose a group to join."},
        {users->Groups(), 1, 1022, "Error with group selection. Try again."},
        {users->Individuals(), 2, 1020, "You cannot connect to yourself."},
    };
    for (const auto& c : cases) {
        m_prompter.shown.clear();
        Select(c.list, c.row);
        Press(c.button, Main()->UsersPage());
        EXPECT_EQ(m_prompter.Warnings(), QStringList{c.warning}) << c.button << " row " << c.row;
    }
    // The header rows cannot be selected.
    for (QListWidget* list : {users->Individuals(), users->Groups()}) {
        // Making the header the current row must still select nothing, because its item lacks the
        // selectable flag.
        list->setCurrentRow(0);
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsSelectable);
    }
    // The same through double-clicks.
    m_prompter.shown.clear();
    Select(users->Individuals(), 0);
    // The signal is emitted by hand on the header, so the handler itself has to refuse that row.
    emit users->Individuals()->itemDoubleClicked(users->Individuals()->item(0));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You must choose a user to chat with."});
    Sync();
    // Neither count can be negative, so a sum of 0 means that no request of either kind was sent.
    EXPECT_EQ(CountFrames(Frames(), OP_CHAT_REQUEST) + CountFrames(Frames(), OP_GROUP_REQUEST), 0);
}

TEST_F(DirectoryTest, ConnectAndJoinSendTheirRequests) {
    StartDirectory();
    Session().m_userName = "me";
    Session().m_state = STATE_LOGGED_IN;
    Session().ApplyUiState(STATE_LOGGED_IN);
    Send(OP_DIRECTORY_ADD, Member("kim", "Busy", "Lab"));
    Send(OP_DIRECTORY_ADD, Group("Group #7", "Optics"));
    Sync();
    auto* users = Main()->UsersPage();
    // Row 1 is the first record below the header. The chat goes through the button and the group
    // through a double-click, which covers both ways in.
    Select(users->Individuals(), 1);
    Press(1020, users);
    Select(users->Groups(), 1);
    emit users->Groups()->itemDoubleClicked(users->Groups()->item(1));
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());
    ASSERT_TRUE(waitFor([&] {
        return CountFrames(Frames(), OP_CHAT_REQUEST) == 1 &&
               CountFrames(Frames(), OP_GROUP_REQUEST) == 1;
    }));
    // The frames are told apart by opcode, so other traffic and the order of the two requests do
    // not matter.
    for (const auto& f : Frames()) {
        if (f.opcode == OP_CHAT_REQUEST) {
            EXPECT_EQ(f.text, "me\nkim\n");
        } else if (f.opcode == OP_GROUP_REQUEST) {
            // A join names the group by the number from its row's first column, not by the label
            // "Group #7".
            EXPECT_EQ(f.text, "me\n7\n");
        }
    }
}

TEST_F(DirectoryTest, ColumnsLineUpAtTheTabStops) {
    StartDirectory();
    // The two names differ in length and letter width, so their second columns agree only if the
    // tab stop sets the position and not the end of the name.
    Send(OP_DIRECTORY_ADD, Member("W", "X", "X"));
    Send(OP_DIRECTORY_ADD, Member("iiiiii", "X", "X"));
    Sync();
    auto* list = Main()->UsersPage()->Individuals();
    // This check also protects the static_cast further down, which would be undefined for a
    // delegate of another type.
    ASSERT_NE(dynamic_cast<CTabStopDelegate*>(list->itemDelegate()), nullptr);
    // Paint both rows and find where their second column begins: the first
    // dark pixel after the gap that follows the first column.
    auto* delegate = list->itemDelegate();
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    option.rect = QRect(0, 0, 600, list->fontMetrics().height() + 4);
    option.state = QStyle::State_Enabled;
    auto secondColumn = [&](int row) {
        QImage image(option.rect.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        // Black text on the white image gives the brightness test below a clear contrast, whatever
        // colours the desktop theme uses.
        option.palette.setColor(QPalette::Text, Qt::black);
        delegate->paint(&p, option, list->model()->index(row, 0));
        // The painter has to finish before the image's pixels are read.
        p.end();
        // A pixel column counts as dark if at least one pixel in it is below half brightness.
        auto dark = [&](int x) {
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128)
                    return true;
            return false;
        };
        int x = 0;
        while (x < image.width() && !dark(x))
            ++x; // first column starts
        // Counts the light pixel columns in a row and starts again at 0 on a dark one. The narrow
        // gaps between the letters of a name stay under three average characters, so only the gap
        // behind the whole name ends the loop.
        int gap = 0;
        for (; x < image.width(); ++x) {
            gap = dark(x) ? 0 : gap + 1;
            if (gap > 3 * list->fontMetrics().averageCharWidth())
                break; // past the first column
        }
        while (x < image.width() && !dark(x))
            ++x;
        // If no second column is painted, x runs to the image's width of 600, which is why the
        // result is checked to be below 600.
        return x;
    };
    // Rows are sorted by name, so row 1 is "iiiiii" and row 2 is "W".
    int wide = secondColumn(1), narrow = secondColumn(2);
    EXPECT_LT(wide, 600);
    EXPECT_NEAR(wide, narrow, 1) << "the Status column starts at the same tab stop";
    const qreal stop = static_cast<CTabStopDelegate*>(delegate)->TabStopPixels(list->font());
    // The column must start at the stop or a little to its right: with a stop at 100 pixels,
    // anything from 100 to 112 passes.
    EXPECT_GE(wide, stop);
    EXPECT_LE(wide, stop + 12) << "one interval of 70 dialog units, plus the item's margin";
}

// A long run of adds, updates, removals and resets over a few names and group
// numbers, checked against a plain model of the lists: the rows found for
// each change are the ones a scan from the top would find.
TEST_F(DirectoryTest, LongRunsOfChangesMatchAScanFromTheTop) {
    StartDirectory();
    struct Row {
        std::string key;
        QString text;
    };
    // Both vectors stay in order of arrival; sorting happens only on the copies made in expected.
    std::vector<Row> members, groups;
    // An add appends. Update and removal take the oldest row of the key, and an update then
    // appends the new text as the newest. With kim s1 and kim s2 listed, an update to s3 leaves
    // s2, s3. A key that is not listed changes nothing.
    auto apply = [](std::vector<Row>& rows, int op, const std::string& key, const QString& text) {
        auto first =
            std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == key; });
        if (op == OP_DIRECTORY_ADD) {
            rows.push_back({key, text});
        } else if (first != rows.end()) {
            rows.erase(first);
            if (op == OP_DIRECTORY_UPDATE)
                rows.push_back({key, text});
        }
    };
    // Members by name ignoring case (then exact name), groups by number;
    // rows of one key oldest first.
    auto expected = [](const QString& header, std::vector<Row> rows, bool numeric) {
        // The sort works on a copy, as rows is passed by value, and must be stable: equal keys
        // keep their order of arrival, so the oldest stays on top.
        std::stable_sort(rows.begin(), rows.end(), [numeric](const Row& a, const Row& b) {
            if (numeric)
                return std::stoi(a.key) < std::stoi(b.key);
            const QString fa = QString::fromStdString(a.key).toCaseFolded();
            const QString fb = QString::fromStdString(b.key).toCaseFolded();
            // Names equal after case folding fall back to the exact text, so "Kim" sorts before
            // "kim".
            return fa != fb ? fa < fb : a.key < b.key;
        });
        QStringList out{header};
        for (const Row& r : rows)
            out << r.text;
        return out;
    };
    // "kim" and "Kim" sort side by side but are different keys, so a search that ignored case
    // would soon take the wrong row.
    const char* names[] = {"kim", "lee", "Kim", "amy"};
    // Adds appear twice, so about half of the changes add a row and duplicates of a key build up.
    const int ops[] = {OP_DIRECTORY_ADD, OP_DIRECTORY_ADD, OP_DIRECTORY_UPDATE,
                       OP_DIRECTORY_REMOVE};
    // A fixed seed makes each run identical, so a failing step can be reproduced. Adding or moving
    // a call to next changes the choices after it.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        // Unsigned arithmetic wraps by definition. The upper bits are used because the low bits of
        // such a generator repeat after short periods; the result lies between 0 and n - 1.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 400; ++step) {
        if (next(60) == 0) {
            Send(OP_DIRECTORY_RESET, "");
            members.clear();
            groups.clear();
            // A reset uses up the step, so no record is sent and no comparison is made in it.
            continue;
        }
        const int op = ops[next(4)];
        // The step number makes each row's text unique, so a mismatch shows which of several rows
        // with one key was taken.
        const std::string status = "s" + std::to_string(step);
        if (next(3) == 0) {
            const int number = static_cast<int>(next(3)) + 1;
            Send(static_cast<std::uint8_t>(op), Group("Group #" + std::to_string(number), status));
            // The status text was sent as the subject, so the model's row is the number, a tab and
            // that text, as in "2\ts17".
            apply(groups, op, std::to_string(number),
                  QString::fromStdString(std::to_string(number) + "\t" + status));
        } else {
            const std::string name = names[next(4)];
            Send(static_cast<std::uint8_t>(op), Member(name, status, "loc"));
            apply(members, op, name, QString::fromStdString(name + "\t" + status + "\tloc"));
        }
        // Compares at steps 99, 199, 299 and 399 unless the step was a reset. The Sync lets the
        // page catch up with the model, which is changed at once while the frames are still on
        // their way.
        if (step % 100 == 99) {
            Sync();
            ASSERT_EQ(Members(), expected(kMembersHeader, members, false)) << "after step " << step;
            ASSERT_EQ(Groups(), expected(kGroupsHeader, groups, true)) << "after step " << step;
        }
    }
}
