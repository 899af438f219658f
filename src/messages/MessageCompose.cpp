// Composing a stored message: the Compose Message window's lists, its
// attachment actions, Cancel, and Send's reading of the window into a draft.
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "net/WireText.h"
#include "store/TempStore.h"

#include <QDate>
#include <QFileInfo>
#include <QTimer>

using namespace messages;

bool CMessages::BeginCompose() {
    if (!m_composeDlg)
        return false;
    if (m_composeDlg->Exists()) {
        m_core.ShowWarning(QStringLiteral("You are already composing a message"));
        return false;
    }
    m_composeDlg->SetSendEnabled(m_core.m_state == STATE_LOGGED_IN ||
                                 m_core.m_state == STATE_IN_CHAT);
    m_composeDlg->Open(m_core.OwnerWindow());
    m_composeDlg->ClearRecipients();
    m_draftAttachments.Clear();
    for (const std::string& member : m_core.m_classMembers)
        m_composeDlg->AddRecipient(member);
    return true;
}

bool CMessages::AddDraftListEntry(AttachmentKind kind, const QString& name) {
    if (!ComposeWindowOpen())
        return false;
    m_composeDlg->AddEntry(kind, name);
    return true;
}

bool CMessages::RemoveDraftListEntry(AttachmentKind kind, const QString& name) {
    return ComposeWindowOpen() && m_composeDlg->RemoveEntry(kind, name);
}

bool CMessages::ComposeWindowOpen() const {
    return m_composeDlg && m_composeDlg->Exists();
}

bool CMessages::ListsStoreName(const std::string& name) const {
    auto same = [&name](AttachmentKind k, const std::string& listed) {
        return listed == name || (k == ATTACH_SOUND && listed + std::string(kSoundSuffix) == name);
    };
    if (m_readDlg && m_readDlg->Exists())
        for (AttachmentKind k : kKinds)
            for (const std::string& n : m_readDlg->StoreNames(k))
                if (same(k, n))
                    return true;
    if (ComposeWindowOpen())
        for (AttachmentKind k : kKinds)
            for (int i = 0;; ++i) {
                auto e = m_composeDlg->EntryStoreName(k, i);
                if (!e)
                    break;
                if (same(k, *e))
                    return true;
            }
    return false;
}

void CMessages::AttachFileToDraft() {
    // The chosen file is copied into the store, under a name that does not
    // replace a file still listed.
    std::optional<QString> path = m_core.ChooseOpenFile();
    if (!path || !ComposeWindowOpen())
        return;
    const std::string own = QFileInfo(*path).fileName().toStdString();
    const std::string name = AttachmentStoreName(
        own, [this](const std::string& n) { return StoreHas(n) && m_core.StoreNameTaken(n); });
    CopyIntoStore(path->toStdString(), name);
    AddDraftListEntry(ATTACH_FILE, FromFs(name));
    m_core.m_tempFiles.PushFront(name);
    // The name travels with the message in a line of 79 characters.
    if (FsNameToWire(own).size() > kMaxText)
        m_core.ShowInfo(
            QStringLiteral("The file name \"%1\" is longer than %2 characters, the most a "
                           "message can carry; it is attached as \"%3\".")
                .arg(QFileInfo(*path).fileName())
                .arg(kMaxText)
                .arg(FromFs(name)));
}

void CMessages::AttachNewWhiteboard() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_links.whiteboardSlot(slot);
        if (s.state != WB_SLOT_FREE)
            continue;
        s.state = WB_SLOT_DRAFT;
        s.text = kWbFreeSlotName;
        if (m_links.openNewWhiteboard(slot))
            m_links.enableAttachCommand(slot);
        else
            m_links.whiteboardSlot(slot).state = WB_SLOT_FREE;
        return;
    }
    m_core.ShowInfo(
        QStringLiteral("Can't open additional whiteboard, all possible windows are open."));
}

void CMessages::RemoveSelectedDraftEntry(AttachmentKind kind) {
    if (!ComposeWindowOpen())
        return;
    std::optional<std::string> name = m_composeDlg->RemoveSelectedEntry(kind);
    if (name && kind == ATTACH_SOUND)
        RemoveDraftSound(FromFs(*name));
    // The store file stays.
}

void CMessages::RemoveDraftSound(const QString& name) {
    if (m_draftAttachments.RemoveText(FsName(name)))
        m_links.unlistDraftSound(FsName(name));
}

void CMessages::OpenDraftEntry(AttachmentKind kind, const QString& name) {
    if (kind == ATTACH_WHITEBOARD)
        m_links.openStoredWhiteboard(FsName(name), WB_SLOT_DRAFT);
    else if (kind == ATTACH_SOUND)
        m_links.playSound(FsName(name));
}

void CMessages::CancelCompose() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_links.whiteboardSlot(slot);
        if (s.state == WB_SLOT_DRAFT) {
            s.state = WB_SLOT_FREE;
            s.text = kWbFreeSlotName;
            m_links.destroyWhiteboard(slot);
        }
    }
    if (m_links.soundWindowForDraft())
        m_links.closeSoundWindow();
    if (m_composeDlg)
        m_composeDlg->Close();
}

void CMessages::LeaveCompose() {
    if (!ComposeWindowOpen())
        return;
    if (m_composeDlg->HoldsDraft() && !m_core.AskYesNo(QStringLiteral("Discard this message?")))
        return;
    if (ComposeWindowOpen())
        CancelCompose();
}

void CMessages::SendCompose() {
    if (!ComposeWindowOpen())
        return;
    if (m_core.m_state != STATE_LOGGED_IN && m_core.m_state != STATE_IN_CHAT) {
        m_core.ShowWarning(QStringLiteral("You must be logged in to send a message."));
        return;
    }
    CComposeDlg& dlg = *m_composeDlg;
    const QString subject = dlg.Subject().left(kMaxSubject);
    if (subject.isEmpty()) {
        m_core.ShowWarning(QStringLiteral("You must have a subject."));
        return;
    }
    const QString body = dlg.Body().left(kMaxBody);
    if (body.isEmpty()) {
        m_core.ShowWarning(QStringLiteral("There must be some text in this message."));
        return;
    }
    const std::vector<std::string> selected = dlg.SelectedRecipients(kMaxRecipients);
    if (selected.empty()) {
        m_core.ShowWarning(QStringLiteral("You must choose at least one recipient."));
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
        for (int i = 0; i < dlg.Count(kKinds[k]); ++i) {
            std::optional<std::string> e = dlg.EntryStoreName(kKinds[k], i);
            if (!e) {
                m_core.ShowInfo(kEntryErrors[k]);
                return;
            }
            if (auto arrived = dlg.EntryArrivedName(kKinds[k], i))
                draft.arrivedNames[*e] = *arrived;
            draft.attachments.PushFront(*e);
        }
    }
    draft.whiteboards = dlg.Count(ATTACH_WHITEBOARD);
    draft.sounds = dlg.Count(ATTACH_SOUND);
    draft.files = dlg.Count(ATTACH_FILE);
    draft.subject = ToWire(subject);
    // A NUL in the body would end its text early on every reader.
    draft.body = ToWire(QString(body).replace(QChar(u'\0'), QLatin1Char(' ')));
    const QDate today = QDate::currentDate();
    draft.date = std::to_string(today.month()) + "/" + std::to_string(today.day()) + "/" +
                 std::to_string(today.year());
    SendComposedMessage(draft);
}

// ---- Logging out with the message windows open ----

void CMessages::FollowLoginState(std::int32_t state) {
    const bool loggedIn = state == STATE_LOGGED_IN || state == STATE_IN_CHAT;
    if (m_composeDlg)
        m_composeDlg->SetSendEnabled(loggedIn);
    if (loggedIn) {
        m_keepDraftAfterLogout = false;
        return;
    }
    // A message that was read cannot be answered any more.
    if (m_readDlg && m_readDlg->Exists())
        CloseReadDialog();
    if (!ComposeWindowOpen() || m_draftCheckPending || !m_core.OwnerWindow())
        return;
    // The question waits until the logout has run its course (the warning
    // of a lost connection comes first, a quit needs no question).
    m_draftCheckPending = true;
    QTimer::singleShot(0, m_core.OwnerWindow(), [this] {
        m_draftCheckPending = false;
        CloseDraftAfterLogout();
    });
}

void CMessages::CloseDraftAfterLogout() {
    if (!ComposeWindowOpen() || m_core.m_state == STATE_LOGGED_IN ||
        m_core.m_state == STATE_IN_CHAT)
        return;
    if (m_core.QuitRequested())
        return; // the application is ending; its store goes with it
    if (m_keepDraftAfterLogout) {
        // A send that failed: the user was told it stays for the next login.
        m_keepDraftAfterLogout = false;
        return;
    }
    if (!m_composeDlg->HoldsDraft()) {
        DiscardDraft();
        return;
    }
    // Asked without waiting: the logout may come from a frame or a close,
    // and a reconnection goes on while the question is up.
    m_core.AskYesNoLater(
        QStringLiteral("You are no longer logged in, so the message you are writing "
                       "cannot be sent. Do you want to discard it? (If you keep it, "
                       "you can send it once you have logged in again.)"),
        [this](bool yes) {
            if (!yes || !ComposeWindowOpen() || m_core.m_state == STATE_LOGGED_IN ||
                m_core.m_state == STATE_IN_CHAT)
                return; // kept, or logged in again while the question was up
            DiscardDraft();
        });
}

void CMessages::DiscardDraft() {
    // The draft's store files go with it: attached files and recorded
    // sounds, attached whiteboards and the downloads a reply carried.
    std::vector<std::string> names;
    for (AttachmentKind k : kKinds)
        for (int i = 0;; ++i) {
            auto name = m_composeDlg->EntryStoreName(k, i);
            if (!name)
                break;
            names.push_back(k == ATTACH_SOUND ? *name + std::string(kSoundSuffix) : *name);
        }
    CancelCompose();
    m_draftAttachments.Clear();
    for (const std::string& name : names)
        if (!m_core.StoreNameTaken(name))
            DeleteStoreFile(name);
}
