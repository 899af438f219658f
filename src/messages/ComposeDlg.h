#pragma once
// The Compose Message window (dialog 149): recipients, subject, body and the
// three attachment lists. The object lives for the whole run; its window
// exists from BeginCompose until the message is sent or cancelled. The
// buttons only forward to CSession.
#include "app/OwnedWindow.h"
#include "session/CSession.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QWidget;

class CComposeDlg {
public:
    explicit CComposeDlg(CSession& session);
    ~CComposeDlg();
    CComposeDlg(const CComposeDlg&) = delete;
    CComposeDlg& operator=(const CComposeDlg&) = delete;

    void Open(QWidget* owner);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    QDialog* Window() const { return m_window.get(); }

    // Recipients (wire bytes); the list sorts them.
    void ClearRecipients();
    void AddRecipient(std::string_view wireName);
    // The wire bytes of the selected recipients, lowest row first, at most `max`.
    std::vector<std::string> SelectedRecipients(int max) const;
    // Selects the recipient whose whole text matches, ignoring case; false when none does.
    bool SelectRecipient(const QString& name);

    QString Subject() const;
    QString Body() const;
    void SetSubject(const QString& text);
    // The body with the caret at its start.
    void SetBody(const QString& text);

    // The attachment list of a kind: adding always counts, removing counts
    // only when an entry with the text (ignoring case) was there.
    void AddEntry(AttachmentKind kind, const QString& name);
    bool RemoveEntry(AttachmentKind kind, const QString& name);
    // Entry i of a list as its counter sees it; nothing past the list's end.
    std::optional<QString> Entry(AttachmentKind kind, int i) const;
    // The selected entry of a list, if any.
    std::optional<QString> SelectedEntry(AttachmentKind kind) const;
    int& Counter(AttachmentKind kind);
    QListWidget* List(AttachmentKind kind) const;

    int m_whiteboardCount = 0;
    int m_soundCount = 0;
    int m_fileCount = 0;

private:
    CSession& m_session;
    COwnedWindow m_window;
    QListWidget* m_recipients = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QListWidget* m_lists[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<QObject> m_keyFilter;
};
