// Stored messages: the Messages tab's list, reading with attachment
// download, deleting, composing and sending, and replying.
#include "app/MainDlg.h"
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "messages/TempStore.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QDate>
#include <QFileInfo>
#include <QListWidget>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace {
constexpr char kFreeSlotName[] = "Not Created Yet";
constexpr std::int32_t WB_SLOT_FREE = 0;
constexpr std::int32_t WB_SLOT_VIEW = 1;
constexpr std::int32_t WB_SLOT_DRAFT = 2;
constexpr int kFirstMessageSlot = 1;
constexpr int kLastMessageSlot = 9;
// A header's name line is read this far before the reply is given up; up to
// it the rest of the attachment can still be taken off the connection.
constexpr std::size_t kMaxNameLine = 4096;

constexpr AttachmentKind kKinds[3] = {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE};

// Store files the client keeps for other features while it runs.
bool ReservedStoreName(const std::string& name) {
    return name == "whiteboard.bmp" || name == "whiteboard_received.bmp" ||
           name == "incoming file" || name == "tp_stream_file" || name == "throwaway.au.gsm";
}

bool StoreHas(const std::string& name) {
    auto path = StorePath(name);
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string FsName(const QString& listed) {
    return listed.toUtf8().toStdString();
}

QString FromFs(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Stands in for an announced body that cannot be read at all.
bool SendNuls(CSession& s, std::int32_t size) {
    static const char kNuls[kBodyChunk] = {};
    for (std::int32_t remaining = size; remaining > 0;) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(remaining), kBodyChunk);
        if (s.SendRaw(kNuls, n) < 0)
            return false;
        remaining -= static_cast<std::int32_t>(n);
    }
    return true;
}
} // namespace

// ---- The list ----

void CSession::OnMessageList(const WireMessage& frame) {
    SetStatus(QStringLiteral("Loading messages"));
    SetProgressRange(0, std::max<std::int32_t>(0, LenientInt(frame.text)));
    ClearMessageList();
}

void CSession::OnMessageEntry(const WireMessage& frame) {
    AddMessageRow(FormatMessageRow(ParseMessageEntry(frame.text)));
    StepProgress();
}

void CSession::OnMessageListEnd(const WireMessage&) {
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
}

void CSession::ClearMessageList() {
    if (m_mainDlg)
        m_mainDlg->MessagesPage()->MessageList()->clear();
}

void CSession::AddMessageRow(const std::string& row) {
    if (m_mainDlg)
        m_mainDlg->MessagesPage()->MessageList()->addItem(FromWire(row));
}

namespace {
// The message number at the start of a row, before its first tab.
std::optional<std::int32_t> RowNumber(CMainDlg* main, int row) {
    QListWidget* list = main ? main->MessagesPage()->MessageList() : nullptr;
    QListWidgetItem* item = list && row >= 0 ? list->item(row) : nullptr;
    if (!item)
        return std::nullopt;
    return LenientInt(ToWire(item->text().section(QLatin1Char('\t'), 0, 0)));
}
} // namespace

void CSession::ReadSelectedMessage(int row) {
    auto number = RowNumber(m_mainDlg, row);
    if (!number) {
        ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    RequestMessage(*number);
}

void CSession::DeleteSelectedMessage(int row) {
    auto number = RowNumber(m_mainDlg, row);
    if (!number) {
        ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    DeleteMessage(*number);
}

void CSession::RequestMessage(std::int32_t number) {
    SendFrame(OP_READ_MESSAGE, m_className + "\n" + std::to_string(number) + "\n");
}

void CSession::DeleteMessage(std::int32_t number) {
    // The row stays until the server sends the next list.
    SendFrame(OP_DELETE_MESSAGE, m_className + "\n" + std::to_string(number) + "\n");
}

// ---- Reading ----

namespace {
// Reads one raw line up to its newline. Past `limit` bytes the line is
// given up: false, as for a failed receive.
bool ReadRawLine(CSession& s, std::string& line, std::size_t limit) {
    line.clear();
    for (char c;;) {
        if (s.ReceiveRaw(&c, 1) < 0)
            return false;
        if (c == '\n')
            return true;
        if (line.size() == limit)
            return false;
        line.push_back(c);
    }
}
} // namespace

std::int32_t CSession::ReadCountLine() {
    std::string line;
    if (!ReadRawLine(*this, line, kMaxText))
        return -1;
    return ParseBoundedNumber(line, std::numeric_limits<std::int32_t>::max()).value_or(-1);
}

// 0 with the name and size; -1 when a receive fails or a line is bad. A
// name longer than 79 characters is given back as read, so the caller can
// still take the body off the connection.
int CSession::ReadAttachmentHeader(std::string& name, std::int32_t& size) {
    std::string kind, sizeLine;
    if (!ReadRawLine(*this, name, kMaxNameLine) || !ReadRawLine(*this, kind, kMaxText) ||
        !ReadRawLine(*this, sizeLine, kMaxText))
        return -1;
    auto n = ParseBoundedNumber(sizeLine, std::numeric_limits<std::int32_t>::max());
    if (!n)
        return -1;
    size = *n;
    return 0;
}

void CSession::OnReadMessageReply(const WireMessage& frame) {
    const MessageEntry entry = ParseMessageEntry(frame.text);
    // Whatever ends the reply, the status line and the bar do not stay busy.
    auto finish = [this] {
        SetProgressRange(0, 1);
        SetStatus(QStringLiteral("Ready"));
    };
    for (std::int32_t n : entry.counts)
        if (n < 0 || n > kMaxAttachmentCount)
            return finish(); // nothing sane can be read after this frame

    const std::int32_t length = ReadCountLine();
    if (length < 0)
        return finish();
    // A reply with something wrong in it is not shown, but what it still
    // announces is taken off the connection so the frames after it are read
    // as frames.
    bool show = true;
    std::string body;
    if (length > kMaxMessageBody) {
        show = false;
        DrainBody(length);
    } else {
        body.resize(static_cast<std::size_t>(length));
        for (std::size_t got = 0; got < body.size();) {
            int r = ReceiveRaw(body.data() + got, body.size() - got);
            if (r < 0)
                return finish();
            got += static_cast<std::size_t>(r);
        }
    }

    static const QString kDownloading[3] = {QStringLiteral("Downloading Graphic Attachment ..."),
                                            QStringLiteral("Downloading Sound Attachment ..."),
                                            QStringLiteral("Downloading File Attachment ...")};
    std::vector<ReceivedAttachment> received;
    // Any file already in the store is kept: it may be listed in a window, be
    // a draft's attachment or an earlier attachment of this same message.
    auto taken = [this](const std::string& name) { return StoreHas(name) || StoreNameInUse(name); };
    for (int k = 0; k < 3; ++k) {
        for (std::int32_t i = 0; i < entry.counts[k]; ++i) {
            std::string name;
            std::int32_t size = 0;
            if (ReadAttachmentHeader(name, size) < 0)
                return finish();
            if (name.size() > kMaxText)
                show = false;
            if (!show) {
                DrainBody(size);
                continue;
            }
            SetStatus(kDownloading[k]);
            const std::string store = AttachmentStoreName(WireToFsName(name), taken);
            m_tempFiles.PushFront(store);
            ReceiveFileBody(size, store);
            // A body cut short (the server closed the connection) or one that
            // could not be stored is not offered as if it were whole.
            if (StoreFileSize(store) != size)
                return finish();
            ReceivedAttachment a;
            a.kind = kKinds[k];
            a.shown = name;
            a.storeName = store;
            if (kKinds[k] == ATTACH_SOUND) {
                // A sound is listed without its suffix; one without it is
                // stored but not listed.
                if (EndsWith(name, kSoundSuffix) && EndsWith(store, kSoundSuffix)) {
                    a.shown.resize(name.size() - kSoundSuffix.size());
                    a.storeName.resize(store.size() - kSoundSuffix.size());
                    received.push_back(std::move(a));
                }
            } else {
                received.push_back(std::move(a));
            }
            SetStatus(QStringLiteral("Finished Downloading Attachment."));
        }
    }
    if (show)
        FillReadDialog(entry, body, received);
    finish();
}

void CSession::FillReadDialog(const MessageEntry& entry, std::string_view body,
                              const std::vector<ReceivedAttachment>& attachments) {
    if (!m_readDlg)
        return;
    // Only the window goes; whiteboards opened from it stay open.
    m_readDlg->Close();
    std::string_view text = body.substr(0, body.find('\0'));
    m_readDlg->Open(m_mainDlg, FromWire(entry.recipients), FromWire(entry.sender),
                    FromWire(entry.subject), FromWire(text));
    for (const ReceivedAttachment& a : attachments) {
        // An empty name was stored under a made-up one; that is what it shows.
        QString shown = a.shown.empty() ? FromFs(a.storeName) : FromWire(a.shown);
        m_readDlg->AddAttachment(static_cast<AttachmentKind>(a.kind), shown, a.storeName);
    }
}

void CSession::OpenReadAttachment(AttachmentKind kind, const std::optional<std::string>& name) {
    switch (kind) {
    case ATTACH_WHITEBOARD:
        if (!name)
            ShowInfo(QStringLiteral("You must select a whiteboard from the list."));
        else
            OpenStoredWhiteboard(*name, WB_SLOT_VIEW);
        break;
    case ATTACH_SOUND:
        if (!name)
            ShowInfo(QStringLiteral("You must select a sound from the list."));
        else
            PlayStoredSound(*name);
        break;
    case ATTACH_FILE:
        if (!name)
            ShowInfo(QStringLiteral("You must select a file from the list."));
        else if (!ExportFromStore(*name))
            ShowInfo(QStringLiteral("Couldn't save the file you selected."));
        break;
    }
}

void CSession::CloseReadDialog() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_whiteboardSlots[static_cast<std::size_t>(slot)];
        if (s.state == WB_SLOT_VIEW) {
            s.state = WB_SLOT_FREE;
            s.text = kFreeSlotName;
            DestroyWhiteboardWindow(slot);
        }
    }
    if (m_readDlg)
        m_readDlg->Close();
}

// ---- Replying ----

void CSession::BeginReply() {
    if (!m_readDlg || !m_readDlg->Exists())
        return;
    const QString subject = m_readDlg->Subject().left(kMaxReplySubject);
    const QString body = m_readDlg->Body().left(kMaxReplyBody);
    const QString sender = m_readDlg->From().left(kMaxReplyName);
    QString recipients = m_readDlg->To().left(kMaxReplyName);
    // The sender is added unless already one of the recipients; names are
    // compared whole, so "al" is still added to a message for "sally".
    bool listed = false;
    for (const QString& r : recipients.split(QLatin1Char(',')))
        listed = listed || r.compare(sender, Qt::CaseInsensitive) == 0;
    if (!listed && !sender.isEmpty())
        recipients += QLatin1Char(',') + sender;

    TextList names;
    int counts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        for (const std::string& n : m_readDlg->StoreNames(kKinds[k]))
            names.PushFront(n);
        counts[k] = static_cast<int>(m_readDlg->StoreNames(kKinds[k]).size());
    }
    const QString replySubject = QStringLiteral("re: ") + subject;
    const QString replyBody = QStringLiteral("\n------ Original Message ------\n") + body;
    if (!BeginCompose())
        return;
    FillReplyDraft(recipients, replySubject, replyBody, names, counts);
    // Only the window goes; whiteboards opened from it stay open.
    m_readDlg->Close();
}

void CSession::FillReplyDraft(const QString& recipients, const QString& subject,
                              const QString& body, TextList& names, const int counts[3]) {
    if (!m_composeDlg)
        return;
    for (const QString& r : recipients.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_composeDlg->SelectRecipient(r);
    m_composeDlg->SetSubject(subject);
    m_composeDlg->SetBody(body);
    // The sounds of the answer are the draft's sounds, as if recorded for it,
    // so the Record Sound window lists them in message mode.
    m_draftAttachments.Clear();
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < counts[k]; ++i) {
            std::string name;
            if (!names.PopLast(name))
                return;
            m_composeDlg->AddEntry(kKinds[k], FromFs(name));
            if (kKinds[k] == ATTACH_SOUND)
                m_draftAttachments.PushFront(name);
        }
    }
}

// ---- Composing ----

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

// The store file of a listed attachment is still needed: a file attached
// under the same name goes to a derived name instead of replacing it.
bool CSession::StoreNameInUse(const std::string& name) const {
    if (ReservedStoreName(name))
        return true;
    if (EndsWith(name, kSoundSuffix) && ListsSound(name.substr(0, name.size() - kSoundSuffix.size())))
        return true;
    if (m_readDlg && m_readDlg->Exists())
        for (AttachmentKind k : kKinds)
            for (const std::string& n : m_readDlg->StoreNames(k))
                if (n == name || (k == ATTACH_SOUND && n + std::string(kSoundSuffix) == name))
                    return true;
    if (ComposeWindowOpen())
        for (AttachmentKind k : kKinds)
            for (int i = 0;; ++i) {
                auto e = m_composeDlg->Entry(k, i);
                if (!e)
                    break;
                std::string fs = FsName(*e);
                if (fs == name || (k == ATTACH_SOUND && fs + std::string(kSoundSuffix) == name))
                    return true;
            }
    return false;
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

namespace {
// One attachment as it goes out: checked before anything is sent.
struct Outgoing {
    std::string storeName; // file-system form
    AttachmentKind kind;
    std::int32_t size;
};
} // namespace

void CSession::SendComposedMessage(const MessageDraft& draft) {
    TextList work;
    work.CopyFrom(draft.attachments);
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        if (m_whiteboardSlots[static_cast<std::size_t>(slot)].state == WB_SLOT_DRAFT) {
            ShowWarning(QStringLiteral("You have open Whiteboards. Please attach or cancel these "
                                       "before sending your message."));
            return;
        }
    }
    if (SoundDialogInMessageMode()) {
        ShowWarning(QStringLiteral("You have the Sound Record dialog open. Please close it "
                                   "before sending your message."));
        return;
    }
    // Recipients, subject and date are fields of one frame: pasted newlines
    // or NULs must not shift the fields after them.
    const std::string recipients = OneLineField(JoinRecipients(draft.recipients));
    if (recipients.empty()) {
        ShowWarning(QStringLiteral(
            "There was an internal error with the selection of message recipients. The message "
            "has not been sent yet. Please try re-selecting the message recipients"));
        return;
    }
    const std::string subject = OneLineField(
        SubjectWithSuffix(draft.subject, draft.whiteboards, draft.sounds, draft.files));
    const int total = draft.whiteboards + draft.sounds + draft.files;
    const std::string text = recipients + "\n" + m_userName + "\n" + subject + "\n" + m_className +
                             "\n" + OneLineField(draft.date) + "\n0\n0\n" + std::to_string(total) +
                             "\n";
    if (EncodeFrame(OP_SEND_MESSAGE, text).size() > kMaxInboundFrame) {
        ShowWarning(QStringLiteral("The list of recipients is too long to send in one message. "
                                   "Please choose fewer recipients."));
        return;
    }
    // Every attachment is checked before the frame announces how many
    // follow: a server told of more than arrive would read the next frames
    // as attachment bytes.
    std::vector<Outgoing> out;
    for (int l = 0; l < total; ++l) {
        std::string name;
        if (!work.PopLast(name)) {
            ShowInfo(QStringLiteral("The message had an error. File name did not transfer "
                                    "correctly."));
            return;
        }
        AttachmentKind kind = ATTACH_FILE;
        if (l < draft.whiteboards) {
            kind = ATTACH_WHITEBOARD;
        } else if (l < draft.whiteboards + draft.sounds) {
            kind = ATTACH_SOUND;
            name += kSoundSuffix;
        }
        // The name is one line of the header, which receivers read in 80
        // characters: a newline would shift the header, a longer line is cut.
        const std::string wireName = FsNameToWire(name);
        if (wireName.find_first_of("\r\n") != std::string::npos) {
            ShowInfo(QStringLiteral("The message had an error. File name did not transfer "
                                    "correctly."));
            return;
        }
        if (wireName.size() > kMaxText) {
            ShowInfo(QStringLiteral("The attachment name \"%1\" is too long to send. Please "
                                    "remove it and attach it under a shorter name.")
                         .arg(FromFs(name)));
            return;
        }
        const std::int32_t size = StoreFileSize(name);
        if (size == -1) {
            ShowInfo(QStringLiteral("The message had an error. File name did not exist."));
            return;
        }
        out.push_back({std::move(name), kind, size});
    }

    if (m_composeDlg)
        m_composeDlg->Close();
    if (m_mainDlg)
        m_mainDlg->update();
    SendFrame(OP_SEND_MESSAGE, text);
    const std::string length = std::to_string(draft.body.size() + 1) + "\n";
    bool linkOk = SendRaw(length.data(), length.size()) >= 0 &&
                  SendRaw(draft.body.c_str(), draft.body.size() + 1) >= 0;
    QStringList cutShort;
    for (const Outgoing& a : out) {
        if (!linkOk)
            break;
        m_tempFiles.PushFront(a.storeName);
        const std::string header = FsNameToWire(a.storeName) + "\n" +
                                   std::to_string(static_cast<int>(a.kind)) + "\n" +
                                   std::to_string(a.size) + "\n";
        if (SendRaw(header.data(), header.size()) < 0) {
            linkOk = false;
            break;
        }
        // Exactly the announced bytes follow the header, whatever became of
        // the file since its size was taken.
        bool whole = StoreFileSize(a.storeName) == a.size;
        if (a.size > 0) {
            const BodySend sent = SendFileBody(a.size, a.storeName);
            if (sent == BodySend::Refused)
                linkOk = SendNuls(*this, a.size); // the file went or changed size
            else if (sent == BodySend::Broken)
                linkOk = false;
            whole = sent == BodySend::Whole;
        }
        if (!whole && linkOk)
            cutShort << FromFs(a.storeName);
    }
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
    for (const QString& name : cutShort)
        ShowInfo(QStringLiteral("The attachment \"%1\" could not be sent whole.").arg(name));
}
