#pragma once
// Every control carries its numeric ID (property "controlId") and an
// accessible name, so tests, screen readers and UI automation find it.
#include <QString>
#include <functional>

class QObject;
class QWidget;
class QAction;

inline constexpr const char* kControlIdProperty = "controlId";

// Tags a widget with its ID and accessible name; returns the widget. Push
// buttons and lists with a name from the common table (Login, Connect, OK,
// ...) also get its one-line accessible description.
template <typename W> W* Tag(W* widget, int id, const QString& accessibleName);
void TagWidget(QWidget* widget, int id, const QString& accessibleName);
// Gives a control its one-line accessible description; returns the widget.
template <typename W> W* Describe(W* widget, const QString& description);
void DescribeWidget(QWidget* widget, const QString& description);
// The common description of a push button or list with that name; empty
// when there is none.
QString DefaultDescription(const QString& accessibleName);
void TagAction(QAction* action, int id);
// Enter (Return or the keypad's Enter) on the control runs `fn` and goes no
// further, as a double-click on a list row does.
void OnEnterKey(QWidget* control, std::function<void()> fn);
// Test seam: the control with this ID among root's descendants (root
// included), or nullptr; the tests find controls as automation does.
QObject* FindControl(const QObject* root, int id);

template <typename W> W* Tag(W* widget, int id, const QString& accessibleName) {
    TagWidget(widget, id, accessibleName);
    return widget;
}

template <typename W> W* Describe(W* widget, const QString& description) {
    DescribeWidget(widget, description);
    return widget;
}

class QDialog;
class QDialogButtonBox;
// OK (1) and Cancel (2) buttons wired to the dialog's accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* dlg);
