#pragma once
// The small dialogs of the main window: About, Options, and the modeless
// progress dialog of the class-list download (the text input is the
// prompter's: app/Prompter.h).
#include "app/OwnedWindow.h"
#include <QDialog>
#include <memory>

enum class EncryptionMode : int;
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
    // Shows the class-list server's host and port as given.
    COptionsDlg(const QString& host, const QString& port, QWidget* parent);
    QString Host() const;
    QString Port() const;
    EncryptionMode Encryption() const;
    // OK and Enter ask for the settings to be applied (okClicked); the
    // dialog stays until AcceptOptions closes it, so a wrong port can be
    // corrected.
    void accept() override;
    void AcceptOptions();
    // Lists the trusted servers again (after Forget).
    void FillKnownServers();

signals:
    void okClicked();
    // Forget on the selected trusted server.
    void forgetClicked(const QString& host, int port);

private:
    QLineEdit* m_host;
    QLineEdit* m_port;
    QComboBox* m_encryption;
    QListWidget* m_known;
};

// The progress dialog object (dialog 130): lives for the whole run, its
// window exists between Open and Close.
class CProgressDlg : public QObject {
    Q_OBJECT
public:
    CProgressDlg();
    ~CProgressDlg() override;

    void Open(QWidget* owner);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    void SetText(const QString& text);
    void SetRange(int low, int high);
    void Step();
    // Test seam: the window itself.
    QDialog* Window() const { return m_window.get(); }

signals:
    // Cancel: stop connecting.
    void cancelled();

private:
    COwnedWindow m_window;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
};
