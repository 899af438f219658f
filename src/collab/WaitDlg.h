#pragma once
// The waiting window (dialog 146): shown while a chat or group request is
// outstanding. The object lives for the whole run; its window exists between
// Open and Close, and there is at most one.
#include "app/OwnedWindow.h"
#include <QObject>
#include <QString>
#include <memory>

class QDialog;
class QLabel;
class QWidget;

class CWaitDlg : public QObject {
    Q_OBJECT
public:
    CWaitDlg();
    ~CWaitDlg();
    CWaitDlg(const CWaitDlg&) = delete;
    CWaitDlg& operator=(const CWaitDlg&) = delete;

    // Creates the modeless window owned by `owner` with the text.
    void Open(QWidget* owner, const QString& text);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    // Test seam: the window and the text it shows.
    QDialog* Window() const { return m_window.get(); }
    QString Text() const;

signals:
    // Cancel, Escape or the close box: the user stops waiting.
    void cancelled();

private:
    COwnedWindow m_window;
    QLabel* m_text = nullptr;
};
