// The status line and its accessible interface.
#include "app/StatusLine.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <algorithm>

namespace {
// A status bar with a read-only text interface over the label's text.
class CStatusLineAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CStatusLineAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StatusBar) {}

    // The cast has to name the text interface: it is the second base class, so its address differs
    // from that of the object, and a plain conversion to void* would give the caller the wrong
    // pointer.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The status text is also given as the value, for tools that ask for a value and not for the
    // text interface. The other kinds, such as the name, come from the base class.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.focusable = false;
        return s;
    }

    // Text interface: the whole status text, no caret and no selection.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString all = Text();
        // A negative or too large end means the end of the text. It is settled before start, which
        // is then held between 0 and end. With "Ready", (2, -1) gives "ady", and (9, 3) gives an
        // empty string because start becomes 3.
        if (end < 0 || end > all.size())
            end = static_cast<int>(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(Text().size()); }
    QRect characterRect(int) const override { return QRect(); }
    // No character positions are offered: the rectangle is empty and a point matches no offset.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return QString();
    }

private:
    // The cast relies on StatusLineFactory, which makes this object only under the class name
    // CStatusLine, a QLabel.
    QString Text() const { return static_cast<const QLabel*>(widget())->text(); }
};

// Qt calls this with a class name for objects that need an accessible interface. Null leaves the
// object to the other factories.
QAccessibleInterface* StatusLineFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("CStatusLine") && object && object->isWidgetType())
        return new CStatusLineAccessible(static_cast<QWidget*>(object));
    return nullptr;
}
} // namespace

CStatusLine::CStatusLine(QWidget* parent) : QLabel(parent) {
    // A static local is initialized once, so the factory is installed a single time however many
    // status lines are made.
    static const bool installed = [] {
        QAccessible::installFactory(StatusLineFactory);
        return true;
    }();
    (void)installed;
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Text that looks like markup is shown literally.
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
    // One line high, whatever the text; long texts are cut, not wrapped.
    setWordWrap(false);
    // The ignored width keeps a long text from widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // As high as a one-line edit without a border, the line it stands for.
    QLineEdit probe;
    probe.setFrame(false);
    setFixedHeight(probe.sizeHint().height());
}

void CStatusLine::SetText(const QString& text) {
    // The old text is taken before setText replaces it, since the event below reports both. An
    // unchanged text returns early and announces nothing.
    const QString old = this->text();
    if (old == text)
        return;
    setText(text);
    QAccessibleTextUpdateEvent changed(this, 0, old, text);
    QAccessible::updateAccessibility(&changed);
}
