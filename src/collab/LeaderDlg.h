#pragma once
// The Leadership Transfer window (dialog 152): the leader of a group picks
// the member who takes over before leaving. The object lives for the whole
// run; its window exists between Open and Close, and there is at most one.
#include "app/OwnedWindow.h"
#include <QObject>
#include <QString>
#include <memory>
#include <string>

class CPrompter;
class QDialog;
class QListWidget;
class QWidget;

class CLeaderDlg : public QObject {
    Q_OBJECT
public:
    // The prompter says "You must choose a new leader." for a Select with no one chosen.
    explicit CLeaderDlg(CPrompter& prompter);
    ~CLeaderDlg();
    CLeaderDlg(const CLeaderDlg&) = delete;
    CLeaderDlg& operator=(const CLeaderDlg&) = delete;

    void Open(QWidget* owner);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    // Test seam: the window itself.
    QDialog* Window() const { return m_window.get(); }
    // Adds a member's name (wire bytes) to the sorted list.
    void AddName(std::string_view name);
    // Selects the first row unless one is selected, so the row that looks
    // chosen is the one Select hands the group to.
    void SelectFirstIfNone();

signals:
    // Select (or a double-click) on a member: the name's wire bytes.
    void chosen(const std::string& name);
    // Cancel, Escape or the close box: no one takes over.
    void cancelled();

private:
    void OnSelect();

    CPrompter& m_prompter;
    COwnedWindow m_window;
    QListWidget* m_list = nullptr;
};
