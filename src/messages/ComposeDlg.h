#pragma once
// The Compose Message window (dialog 149): recipients, subject, body and the
// three attachment lists. The object lives for the whole run; its window
// exists from BeginCompose until the message is sent or cancelled. What the
// user does with it comes out as signals; whoever drives it connects them.
#include "app/OwnedWindow.h"
#include "messages/AttachmentKind.h"
#include "messages/AttachmentLists.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QWidget;

class CComposeDlg : public QObject {
    Q_OBJECT
public:
    CComposeDlg();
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
    // only when an entry with the text (ignoring case) was there. An entry
    // shows `name`; a reply's attachment also keeps its store name
    // (file-system form) and the name it arrived with (wire bytes), which
    // differ when the store had to keep it apart from another file.
    void AddEntry(AttachmentKind kind, const QString& name);
    void AddArrivedEntry(AttachmentKind kind, const QString& shown, const std::string& storeName,
                         const std::string& arrivedName);
    bool RemoveEntry(AttachmentKind kind, const QString& name);
    // Entry i of a list as its counter sees it; nothing past the list's end.
    std::optional<QString> Entry(AttachmentKind kind, int i) const;
    // The store name (file-system form) of entry i, and the name a reply's
    // entry arrived with (nothing for an entry attached here).
    std::optional<std::string> EntryStoreName(AttachmentKind kind, int i) const;
    std::optional<std::string> EntryArrivedName(AttachmentKind kind, int i) const;
    // The selected entry of a list, if any.
    std::optional<QString> SelectedEntry(AttachmentKind kind) const;
    // Removes the selected entry itself (not another of a similar name);
    // its store name, or nothing when no entry is selected.
    std::optional<std::string> RemoveSelectedEntry(AttachmentKind kind);
    // True when the draft holds a recipient, a subject, text or an attachment.
    bool HoldsDraft() const;
    // Puts the keyboard focus into the subject, the caret at its end.
    void FocusSubject();
    // Send is possible only while the user is logged in.
    void SetSendEnabled(bool enabled);
    // How many entries of a kind the draft counts; Send attaches that many.
    int Count(AttachmentKind kind) const;
    QListWidget* List(AttachmentKind kind) const { return m_lists.List(kind); }

signals:
    void sendClicked();
    // Cancel, or the window rejected by other means.
    void cancelRequested();
    // Escape or the close box: Cancel, once the user agrees to lose the draft.
    void leaveRequested();
    // Add under a list.
    void addClicked(AttachmentKind kind);
    // Remove under a list, or Backspace or Delete on it.
    void removeClicked(AttachmentKind kind);
    // A double-click on an entry: its store name (file-system form).
    void entryActivated(AttachmentKind kind, const QString& storeName);

private:
    int& Counter(AttachmentKind kind);

    int m_whiteboardCount = 0;
    int m_soundCount = 0;
    int m_fileCount = 0;
    COwnedWindow m_window;
    QListWidget* m_recipients = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_body = nullptr;
    CAttachmentLists m_lists;
    QWidget* m_send = nullptr;
    bool m_sendEnabled = true;
    std::unique_ptr<QObject> m_keyFilter;
    std::unique_ptr<QObject> m_leaveFilter;
};
