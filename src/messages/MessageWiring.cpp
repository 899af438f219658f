// What CMessages hears: the core's hooks it subscribes to, and the windows'
// signals connected to the members of its flows. Only the session and the
// application call these, so the flows' files never lead back here.
#include "messages/ComposeDlg.h"
#include "messages/Messages.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "session/SessionCore.h"

// Turns core events and window signals into calls on this controller. Each register function keeps
// the window's raw pointer, which the other flows use to reach it, and null means there is none.
// The window is also the context of its connections, so Qt drops them when it is destroyed. The
// lambdas hold this controller's address, so it must outlive whatever can still call them.
void CMessages::SubscribeToCore() {
    m_core.Hooks().loginStateChanged.Subscribe(
        [this](std::int32_t state) { FollowLoginState(state); });
    m_core.Hooks().loggedOut.Subscribe([this] {
        if (!m_core.OwnerWindow())
            return;
        // The rows go first, because the count covers the listed messages.
        ClearMessageList();
        UpdateUnreadCount();
    });
    m_core.AddStoreNameLister([this](const std::string& name) { return ListsStoreName(name); });
}

void CMessages::RegisterMessagesPage(CMessagesPage* page) {
    m_page = page;
    if (!page)
        return;
    // The date is looked up by place in the list, the unread mark by message number.
    page->SetRowDetails([this](int row) { return MessageDateTextOfRow(row); },
                        [this](std::int32_t number) { return IsMessageUnread(number); });
    // The row is -1 when nothing is selected.
    QObject::connect(page, &CMessagesPage::readRequested, page,
                     [this](int row) { ReadSelectedMessage(row); });
    QObject::connect(page, &CMessagesPage::createRequested, page, [this] { BeginCompose(); });
    QObject::connect(page, &CMessagesPage::deleteRequested, page,
                     [this](int row) { DeleteSelectedMessage(row); });
}

void CMessages::RegisterComposeDialog(CComposeDlg* dlg) {
    // Registering the same window again would otherwise double its connections, and one click on
    // Send would run SendCompose twice. The former window must still exist here.
    if (m_composeDlg)
        QObject::disconnect(m_composeDlg, nullptr, nullptr, nullptr);
    m_composeDlg = dlg;
    if (!dlg)
        return;
    QObject::connect(dlg, &CComposeDlg::sendClicked, dlg, [this] { SendCompose(); });
    QObject::connect(dlg, &CComposeDlg::cancelRequested, dlg, [this] { CancelCompose(); });
    QObject::connect(dlg, &CComposeDlg::leaveRequested, dlg, [this] { LeaveCompose(); });
    QObject::connect(dlg, &CComposeDlg::addClicked, dlg, [this](AttachmentKind kind) {
        switch (kind) {
        case ATTACH_WHITEBOARD:
            AttachNewWhiteboard();
            break;
        case ATTACH_SOUND:
            m_links.openDraftSoundWindow();
            break;
        case ATTACH_FILE:
            AttachFileToDraft();
            break;
        }
    });
    QObject::connect(dlg, &CComposeDlg::removeClicked, dlg,
                     [this](AttachmentKind kind) { RemoveSelectedDraftEntry(kind); });
    QObject::connect(
        dlg, &CComposeDlg::entryActivated, dlg,
        [this](AttachmentKind kind, const QString& name) { OpenDraftEntry(kind, name); });
}

void CMessages::RegisterReadDialog(CReadMsgDlg* dlg) {
    if (m_readDlg)
        QObject::disconnect(m_readDlg, nullptr, nullptr, nullptr);
    m_readDlg = dlg;
    if (!dlg)
        return;
    // The selection is read when the signal comes, not when it is connected.
    QObject::connect(dlg, &CReadMsgDlg::attachmentRequested, dlg, [this, dlg](AttachmentKind kind) {
        OpenReadAttachment(kind, dlg->SelectedStoreName(kind));
    });
    // For user Bob, a message from Ann to "Bob,Cy" is answered to "Ann" here, to "Ann,Cy" by Reply
    // to All, and a forward starts with no recipients.
    QObject::connect(dlg, &CReadMsgDlg::replyClicked, dlg,
                     [this] { BeginReply(ReplyKind::Sender); });
    QObject::connect(dlg, &CReadMsgDlg::replyAllClicked, dlg,
                     [this] { BeginReply(ReplyKind::All); });
    QObject::connect(dlg, &CReadMsgDlg::forwardClicked, dlg,
                     [this] { BeginReply(ReplyKind::Forward); });
    QObject::connect(dlg, &CReadMsgDlg::closeRequested, dlg, [this] { CloseReadDialog(); });
}
