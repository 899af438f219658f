// Composing a stored message: the Compose Message window's lists, its
// attachment actions, Cancel, and Send's reading of the window into a draft.
#include "app/MainDlg.h"
#include "messages/MessageOps.h"
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/TempStore.h"
#include "net/WireText.h"

#include <QDate>
#include <QFileInfo>

using namespace messages;

bool CSession::BeginCompose() {
    if (!m_composeDlg)
        return false;
    if (m_composeDlg->Exists()) {
        ShowWarning(QStringLiteral("You are already composing a message"));
        return false;
    }
    m_composeDlg->Open(m_mainDlg);
    m_composeDlg->ClearRecipients();
    m_draftAttachments.Clear();
    for (const std::string& member : m_classMembers)
        m_composeDlg->AddRecipient(member);
    return true;
}

bool CSession::AddDraftListEntry(AttachmentKind kind, const QString& name) {
    if (!ComposeWindowOpen())
        return false;
    m_composeDlg->AddEntry(kind, name);
    return true;
}

bool CSession::RemoveDraftListEntry(AttachmentKind kind, const QString& name) {
    return ComposeWindowOpen() && m_composeDlg->RemoveEntry(kind, name);
}

bool CSession::ComposeWindowOpen() const {
    return m_composeDlg && m_composeDlg->Exists();
}

void CSession::AttachFileToDraft() {
    // ImportToStore's steps, with a name that does not replace a file still listed.
    std::optional<QString> path = ChooseOpenFile();
    if (!path || !ComposeWindowOpen())
        return;
    const std::string own = QFileInfo(*path).fileName().toStdString();
    const std::string name = AttachmentStoreName(
        own, [this](const std::string& n) { return StoreHas(n) && StoreNameInUse(n); });
    CopyIntoStore(path->toStdString(), name);
    AddDraftListEntry(ATTACH_FILE, FromFs(name));
    m_tempFiles.PushFront(name);
}

void CSession::AttachNewWhiteboard() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_whiteboardSlots[static_cast<std::size_t>(slot)];
        if (s.state != WB_SLOT_FREE)
            continue;
        s.state = WB_SLOT_DRAFT;
        s.text = kFreeSlotName;
        if (OpenWhiteboardWindow(std::nullopt, slot))
            EnableAttachCommand(slot);
        else
            m_whiteboardSlots[static_cast<std::size_t>(slot)].state = WB_SLOT_FREE;
        return;
    }
    ShowInfo(QStringLiteral("Can't open additional whiteboard, all possible windows are open."));
}

void CSession::RemoveSelectedDraftEntry(AttachmentKind kind) {
    if (!ComposeWindowOpen())
        return;
    std::optional<QString> name = m_composeDlg->SelectedEntry(kind);
    if (!name)
        return;
    m_composeDlg->RemoveEntry(kind, *name);
    if (kind == ATTACH_SOUND)
        RemoveDraftSound(*name);
    // The store file stays.
}

void CSession::RemoveDraftSound(const QString& name) {
    if (m_draftAttachments.RemoveText(FsName(name)))
        RemoveSoundFromDialog(FsName(name));
}

void CSession::OpenDraftEntry(AttachmentKind kind, const QString& name) {
    if (kind == ATTACH_WHITEBOARD)
        OpenStoredWhiteboard(FsName(name), WB_SLOT_DRAFT);
    else if (kind == ATTACH_SOUND)
        PlayStoredSound(FsName(name));
}

void CSession::CancelCompose() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_whiteboardSlots[static_cast<std::size_t>(slot)];
        if (s.state == WB_SLOT_DRAFT) {
            s.state = WB_SLOT_FREE;
            s.text = kFreeSlotName;
            DestroyWhiteboardWindow(slot);
        }
    }
    if (SoundDialogInMessageMode())
        CloseSoundDialog();
    if (m_composeDlg)
        m_composeDlg->Close();
}

void CSession::SendCompose() {
    if (!ComposeWindowOpen())
        return;
    CComposeDlg& dlg = *m_composeDlg;
    const QString subject = dlg.Subject().left(kMaxSubject);
    if (subject.isEmpty()) {
        ShowWarning(QStringLiteral("You must have a subject."));
        return;
    }
    const QString body = dlg.Body().left(kMaxBody);
    if (body.isEmpty()) {
        ShowWarning(QStringLiteral("There must be some text in this message."));
        return;
    }
    const std::vector<std::string> selected = dlg.SelectedRecipients(kMaxRecipients);
    if (selected.empty()) {
        ShowWarning(QStringLiteral("You must choose at least one recipient."));
        return;
    }
    MessageDraft draft;
    for (const std::string& r : selected)
        draft.recipients.PushFront(r);
    static const QString kEntryErrors[3] = {
        QStringLiteral("Error with whiteboard attachment. Try deleting and re-attaching."),
        QStringLiteral("Error with sound attachment. Try deleting and re-attaching."),
        QStringLiteral("Error with file attachment. Try deleting and re-attaching.")};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < dlg.Counter(kKinds[k]); ++i) {
            std::optional<QString> e = dlg.Entry(kKinds[k], i);
            if (!e) {
                ShowInfo(kEntryErrors[k]);
                return;
            }
            draft.attachments.PushFront(FsName(*e));
        }
    }
    draft.whiteboards = dlg.m_whiteboardCount;
    draft.sounds = dlg.m_soundCount;
    draft.files = dlg.m_fileCount;
    draft.subject = ToWire(subject);
    // A NUL in the body would end its text early on every reader.
    draft.body = ToWire(QString(body).replace(QChar(u'\0'), QLatin1Char(' ')));
    const QDate today = QDate::currentDate();
    draft.date = std::to_string(today.month()) + "/" + std::to_string(today.day()) + "/" +
                 std::to_string(today.year());
    SendComposedMessage(draft);
}
