// Reading a stored message: the reply to OP_READ_MESSAGE with its body and
// attachment downloads, the Read Message window's contents and buttons.
#include "app/MainDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "messages/TempStore.h"
#include "net/FrameHold.h"
#include "net/ServerLink.h"
#include "net/WireText.h"

#include <limits>
#include <utility>

using namespace messages;

namespace {
// A header's name line is read this far before the reply is given up; up to
// it the rest of the attachment can still be taken off the connection.
constexpr std::size_t kMaxNameLine = kMaxHeldNameLine;

// Reads one raw line up to its newline: 0, or kLineReceiveFailed when a
// receive fails, kLineBad past `limit` bytes.
int ReadRawLine(CSession& s, std::string& line, std::size_t limit) {
    line.clear();
    for (char c;;) {
        if (s.ReceiveRaw(&c, 1) < 0)
            return CSession::kLineReceiveFailed;
        if (c == '\n')
            return 0;
        if (line.size() == limit)
            return CSession::kLineBad;
        line.push_back(c);
    }
}
} // namespace

std::int32_t CSession::ReadCountLine() {
    std::string line;
    if (int r = ReadRawLine(*this, line, kMaxText); r < 0)
        return r;
    return ParseBoundedNumber(line, std::numeric_limits<std::int32_t>::max()).value_or(kLineBad);
}

// 0 with the name and size, or one of the failures of ReadCountLine. A
// name longer than 79 characters is given back as read, so the caller can
// still take the body off the connection.
int CSession::ReadAttachmentHeader(std::string& name, std::int32_t& size) {
    std::string kind, sizeLine;
    for (auto [line, limit] : {std::pair{&name, kMaxNameLine}, std::pair{&kind, kMaxText},
                               std::pair{&sizeLine, kMaxText}})
        if (int r = ReadRawLine(*this, *line, limit); r < 0)
            return r;
    auto n = ParseBoundedNumber(sizeLine, std::numeric_limits<std::int32_t>::max());
    if (!n)
        return kLineBad;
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
    // A reply that cannot be followed to its last byte leaves the rest of it
    // on the connection, where body bytes would be read as frames: the
    // connection cannot be used any more. (A failed receive has been dealt
    // with where it was seen: the server closed, or the connection broke.)
    auto giveUpLine = [this, &finish](int failure) {
        finish();
        if (failure == kLineBad && !m_quitRequested && m_link.IsOpen())
            DropConnection(
                QStringLiteral("There has been a network error. The message could not be read."));
    };
    for (std::int32_t n : entry.counts)
        if (n < 0 || n > kMaxAttachmentCount)
            return giveUpLine(kLineBad);

    const std::int32_t length = ReadCountLine();
    if (length < 0)
        return giveUpLine(length);
    // A reply with something wrong in it is not shown, but what it still
    // announces is taken off the connection so the frames after it are read
    // as frames; the user is told why nothing appears.
    QString givenUp;
    std::string body;
    if (length > kMaxMessageBody) {
        givenUp = QStringLiteral("The message cannot be shown: its text is longer than %1 bytes.")
                      .arg(kMaxMessageBody);
        if (!DrainBody(length))
            return finish();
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
            if (int r = ReadAttachmentHeader(name, size); r < 0)
                return giveUpLine(r);
            if (givenUp.isEmpty() && name.size() > kMaxText)
                givenUp = QStringLiteral("The message cannot be shown: the name of one of its "
                                         "attachments is longer than %1 characters.")
                              .arg(kMaxText);
            if (!givenUp.isEmpty()) {
                if (!DrainBody(size))
                    return finish();
                continue;
            }
            SetStatus(kDownloading[k]);
            const std::string store = AttachmentStoreName(WireToFsName(name), taken);
            m_tempFiles.PushFront(store);
            if (!ReceiveFileBody(size, store))
                return finish(); // a body cut short is not offered as if it were whole
            // The whole body has been taken off the connection, but the store
            // did not keep it (a short write, the store folder gone): the
            // message is not shown, and the rest of it is still taken.
            if (StoreFileSize(store) != size) {
                DeleteStoreFile(store);
                givenUp = QStringLiteral("The message cannot be shown: its attachment \"%1\" "
                                         "could not be stored.")
                              .arg(FromWire(name));
                continue;
            }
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
    if (givenUp.isEmpty()) {
        FillReadDialog(entry, body, received);
        // Read on this computer once it is shown (a reply that never comes,
        // or one given up, leaves the row unread).
        MarkMessageRead(entry.number);
    }
    finish();
    if (!givenUp.isEmpty())
        ShowInfo(givenUp);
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
    m_readDlg->SetDate(MessageDateText(entry));
    for (const ReceivedAttachment& a : attachments) {
        // An empty name was stored under a made-up one; that is what it shows.
        QString shown = a.shown.empty() ? FromFs(a.storeName) : FromWire(a.shown);
        m_readDlg->AddAttachment(static_cast<AttachmentKind>(a.kind), shown, a.storeName,
                                 ToWire(shown));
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
        // Proposed under the name it arrived with, not the one the store
        // gave it to keep it apart from another file.
        else // a failure is reported, and the attachment stays to be saved again
            ExportFromStore(*name, m_readDlg
                                       ? m_readDlg->ShownName(ATTACH_FILE, *name).value_or(QString())
                                       : QString());
        break;
    }
}

void CSession::CloseReadDialog() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_whiteboardSlots[static_cast<std::size_t>(slot)];
        if (s.state == WB_SLOT_VIEW) {
            s.state = WB_SLOT_FREE;
            s.text = kWbFreeSlotName;
            DestroyWhiteboardWindow(slot);
        }
    }
    if (m_readDlg)
        m_readDlg->Close();
}
