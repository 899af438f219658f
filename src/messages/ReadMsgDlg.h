#pragma once
// The Read Message window (dialog 145): one received message with its
// attachment lists. The object lives for the whole run; showing another
// message replaces its window. What the user does with it comes out as
// signals; whoever drives it connects them.
#include "app/OwnedWindow.h"
#include "messages/AttachmentKind.h"
#include "messages/AttachmentLists.h"

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QWidget;

class CReadMsgDlg : public QObject {
    Q_OBJECT
public:
    CReadMsgDlg();
    ~CReadMsgDlg();
    CReadMsgDlg(const CReadMsgDlg&) = delete;
    CReadMsgDlg& operator=(const CReadMsgDlg&) = delete;

    // Makes the window anew with the message's texts (display form).
    void Open(QWidget* owner, const QString& to, const QString& from, const QString& subject,
              const QString& body);
    void Close();
    // The message's date as the list shows it.
    void SetDate(const QString& date);
    bool Exists() const { return m_window.get() != nullptr; }
    QDialog* Window() const { return m_window.get(); }

    // Lists an attachment under `shown`; `storeName` (file-system form) is
    // what its buttons work on: for a sound, the name without ".au.gsm".
    // `arrivedName` is the name it came with (wire bytes; sounds without ".au.gsm").
    void AddAttachment(AttachmentKind kind, const QString& shown, const std::string& storeName,
                       const std::string& arrivedName);
    // The name the attachment of a store name arrived with, and as it is shown.
    std::optional<std::string> ArrivedName(AttachmentKind kind, const std::string& storeName) const;
    std::optional<QString> ShownName(AttachmentKind kind, const std::string& storeName) const;
    QListWidget* List(AttachmentKind kind) const { return m_lists.List(kind); }
    // The store names of a list, in its (sorted) order.
    std::vector<std::string> StoreNames(AttachmentKind kind) const;
    // The store name of the selected entry of a list, if one is selected.
    std::optional<std::string> SelectedStoreName(AttachmentKind kind) const;

    QString To() const;
    QString From() const;
    QString Subject() const;
    QString Body() const;

signals:
    // View Whiteboard, Hear Sound or Save File, or a double-click on a list.
    void attachmentRequested(AttachmentKind kind);
    void replyClicked();
    void replyAllClicked();
    void forwardClicked();
    // Close, Escape or the close box.
    void closeRequested();

private:
    class QListWidgetItem* ItemOf(AttachmentKind kind, const std::string& storeName) const;

    COwnedWindow m_window;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_subject = nullptr;
    QLineEdit* m_date = nullptr;
    QPlainTextEdit* m_body = nullptr;
    CAttachmentLists m_lists;
};
