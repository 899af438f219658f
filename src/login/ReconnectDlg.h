#pragma once
// The "Reconnecting..." window: shown while the client logs itself back into
// its class after the connection was lost. It says what was lost, counts the
// attempts and offers Cancel. The object lives for the whole run; its window
// exists while a reconnection runs.
#include "app/OwnedWindow.h"
#include <QObject>
#include <QString>

class QLabel;
class QWidget;

// Window and control IDs (not shared with any other dialog).
inline constexpr int kReconnectDlgId = 170;
inline constexpr int kReconnectLostId = 1170;
inline constexpr int kReconnectStatusId = 1171;

class CReconnectDlg : public QObject {
    Q_OBJECT
public:
    CReconnectDlg();
    ~CReconnectDlg();
    CReconnectDlg(const CReconnectDlg&) = delete;
    CReconnectDlg& operator=(const CReconnectDlg&) = delete;

    // Creates the modeless window owned by `owner`: what was lost, then the progress line.
    void Open(QWidget* owner, const QString& lost);
    void SetProgressText(const QString& text);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    // Test seam: the window and the two texts it shows.
    QDialog* Window() const { return m_window.get(); }
    QString LostText() const;
    QString ProgressText() const;

signals:
    // Cancel, Escape or the close box: stop reconnecting.
    void cancelled();

private:
    COwnedWindow m_window;
    QLabel* m_lost = nullptr;
    QLabel* m_progress = nullptr;
};
