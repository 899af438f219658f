#pragma once
// The small dialogs of the main window: About, Options, and the modeless
// progress dialog of the class-list download (the text input is the
// prompter's: app/Prompter.h).
#include "app/OwnedWindow.h"
#include <QDialog>
#include <memory>

class CSession;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPlainTextEdit;
class QComboBox;
class QListWidget;

// About (dialog 100).
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
};

// Options (dialog 201): the class-list server's host and port, the
// encryption setting and the servers whose fingerprints are trusted.
class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    COptionsDlg(CSession& session, QWidget* parent);
    void accept() override;

private:
    void FillKnownServers();
    CSession& m_session;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QComboBox* m_encryption;
    QListWidget* m_known;
};

// The progress dialog object (dialog 130): lives for the whole run, its
// window exists between Open and Close.
class CProgressDlg {
public:
    explicit CProgressDlg(CSession& session);
    ~CProgressDlg();

    void Open(QWidget* owner);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    void SetText(const QString& text);
    void SetRange(int low, int high);
    void Step();
    QDialog* Window() const { return m_window.get(); }

private:
    CSession& m_session;
    COwnedWindow m_window;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
};
