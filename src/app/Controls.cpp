// Control tagging and look-up by ID.
#include "app/Controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

// Names controls by a numeric ID kept in a dynamic property and finds them again through the same
// property. TagWidget stores the ID and accessible name, and for buttons and item views takes a
// description from the table here; TagAction stores the ID alone. FindControl walks an object tree
// and compares the stored IDs. OnEnterKey and OkCancelButtons are small wiring helpers for lists
// and dialogs.
QString DefaultDescription(const QString& accessibleName) {
    // What each button does and what each list holds, in one line.
    static const QHash<QString, QString> table = {
        {QStringLiteral("Available Classes"), QStringLiteral("The classes you can log into")},
        {QStringLiteral("Login"),
         QStringLiteral("Logs into the chosen class with your name and password")},
        {QStringLiteral("Reload Class List"), QStringLiteral("Fetches the list of classes again")},
        {QStringLiteral("Quit"), QStringLiteral("Ends the program")},
        {QStringLiteral("Individuals"),
         QStringLiteral(
             "The members of the class with their status and location; Enter asks for a chat")},
        {QStringLiteral("Groups"),
         QStringLiteral("The groups of the class with their subjects; Enter asks to join")},
        {QStringLiteral("Connect"), QStringLiteral("Asks the selected member for a chat")},
        {QStringLiteral("Join"), QStringLiteral("Asks to join the selected group")},
        {QStringLiteral("Create"), QStringLiteral("Creates a new group on a subject you type")},
        {QStringLiteral("Logout of Class"), QStringLiteral("Logs out of the class")},
        {QStringLiteral("Whiteboard"), QStringLiteral("Opens a whiteboard shared with the chat")},
        {QStringLiteral("Sound"), QStringLiteral("Records a sound for the chat")},
        {QStringLiteral("URL"), QStringLiteral("Shows a web page to everyone in the chat")},
        {QStringLiteral("File"), QStringLiteral("Sends a file to the chat")},
        {QStringLiteral("TextPad"), QStringLiteral("Opens the TextPad for everyone in the chat")},
        {QStringLiteral("Disconnect"), QStringLiteral("Leaves the chat")},
        {QStringLiteral("Messages:"), QStringLiteral("Your stored messages")},
        {QStringLiteral("Read"), QStringLiteral("Opens the selected message")},
        {QStringLiteral("Create New Message"), QStringLiteral("Starts writing a new message")},
        {QStringLiteral("Delete Message"), QStringLiteral("Deletes the selected message")},
        {QStringLiteral("Class Content Web Pages"), QStringLiteral("The course's web pages")},
        {QStringLiteral("View Content"),
         QStringLiteral("Opens the selected course page in the web browser")},
        {QStringLiteral("Select"),
         QStringLiteral("Makes the chosen member the group's new leader")},
        {QStringLiteral("OK"), QStringLiteral("Accepts and closes the window")},
        {QStringLiteral("Cancel"), QStringLiteral("Closes the window without going on")},
    };
    // The match is exact, including case and punctuation: "Messages:" is found, "Messages" is not
    // and gives an empty string.
    return table.value(accessibleName);
}

void TagWidget(QWidget* widget, int id, const QString& accessibleName) {
    widget->setProperty(kControlIdProperty, id);
    widget->setAccessibleName(accessibleName);
    // A name set before tagging is kept; otherwise ID 1084 gives "control1084".
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("control%1").arg(id));
    // Only an empty description is filled, so text set before tagging survives, while
    // DescribeWidget called afterwards replaces the common one. Labels and line edits get none
    // here.
    if (widget->accessibleDescription().isEmpty() &&
        (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractItemView*>(widget)))
        widget->setAccessibleDescription(DefaultDescription(accessibleName));
}

namespace {
// Child of the control it watches, so the filter and its stored function live exactly as long as
// that control.
class CEnterKeyFilter : public QObject {
public:
    CEnterKeyFilter(QObject* parent, std::function<void()> fn)
        : QObject(parent), m_fn(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter arrives with KeypadModifier set, so that bit is masked out.
        // Shift+Enter or Ctrl+Enter still goes on to the control.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // Runs inside the key event; returning true then keeps a dialog's default button from
        // acting on the same key press.
        m_fn();
        return true;
    }

private:
    std::function<void()> m_fn;
};
} // namespace

// Qt runs the newest filter first, and this one consumes Enter, so a second call on the same
// control takes over from the first.
void OnEnterKey(QWidget* control, std::function<void()> fn) {
    control->installEventFilter(new CEnterKeyFilter(control, std::move(fn)));
}

void DescribeWidget(QWidget* widget, const QString& description) {
    widget->setAccessibleDescription(description);
}

void TagAction(QAction* action, int id) {
    action->setProperty(kControlIdProperty, id);
}

// The root is tested first, then its descendants at any depth, and the first match wins. IDs 1 and
// 2 recur in each dialog that uses OkCancelButtons, so pass the dialog itself as root to get its
// own button.
QObject* FindControl(const QObject* root, int id) {
    if (!root)
        return nullptr;
    QVariant own = root->property(kControlIdProperty);
    // An unset property converts to 0, so without isValid() a search for ID 0 would match an
    // untagged object.
    if (own.isValid() && own.toInt() == id)
        return const_cast<QObject*>(root);
    // Searches for QObject rather than QWidget because tagged QActions are not widgets.
    for (QObject* child : root->findChildren<QObject*>()) {
        QVariant v = child->property(kControlIdProperty);
        if (v.isValid() && v.toInt() == id)
            return child;
    }
    return nullptr;
}

// The box is parented to the dialog but not laid out; the caller adds it to a layout.
QDialogButtonBox* OkCancelButtons(QDialog* dlg) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    Tag(box->button(QDialogButtonBox::Ok), 1, QStringLiteral("OK"));
    Tag(box->button(QDialogButtonBox::Cancel), 2, QStringLiteral("Cancel"));
    // accept is virtual, so a dialog that overrides it, as COptionsDlg does, gets its own version
    // called.
    QObject::connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return box;
}
