// Reading a stored message: the reply to OP_READ_MESSAGE with its body and
// attachment downloads, the Read Message window's contents and buttons.
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "store/TempStore.h"

#include <limits>
#include <memory>
#include <utility>

using namespace messages;

namespace {
// A header's name line is read this far before the reply is given up; up to
// it the rest of the attachment can still be taken off the connection.
constexpr std::size_t kMaxNameLine = 4096;

const QString kDownloading[3] = {QStringLiteral("Downloading Graphic Attachment ..."),
                                 QStringLiteral("Downloading Sound Attachment ..."),
                                 QStringLiteral("Downloading File Attachment ...")};

// The bytes of a read reply as they arrive: the length line and the text,
// then each attachment's name, kind and size lines and its bytes into the
// store. What the reply shows is done once its last byte is in (End).
class ReadReplySink : public CBodySink {
public:
    ReadReplySink(CSessionCore& s, CMessages& messages, MessageEntry entry)
        : m_s(s), m_messages(messages), m_entry(std::move(entry)) {
        for (int k = 0; k < 3; ++k)
            for (std::int32_t i = 0; i < m_entry.counts[k]; ++i)
                m_kinds.push_back(k);
    }

    std::size_t Wanted() const override {
        if (m_phase == Text || m_phase == Bytes)
            return static_cast<std::size_t>(std::min<std::int64_t>(m_left, 1 << 20));
        return m_phase == Done ? 0 : 1; // header lines a byte at a time
    }

    void Take(const char* data, std::size_t n) override {
        if (m_phase == Text || m_phase == Bytes) {
            if (m_phase == Text && m_keepText)
                m_text.append(data, n);
            else if (m_phase == Bytes && m_writer)
                m_writer->Append(data, n);
            m_left -= static_cast<std::int64_t>(n);
            if (m_phase == Bytes)
                Steps(m_size - m_left);
            if (m_left == 0)
                PartDone();
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            LineByte(data[i]);
    }

    bool Complete() const override { return m_phase == Done; }

    void Discard() override {
        m_discard = true;
        m_keepText = false;
        DropAttachment();
    }

    void End(BodyEnd how) override {
        auto finish = [this] {
            m_s.SetProgress(0, 1);
            m_s.ShowStatus(QStringLiteral("Ready"));
        };
        if (how != BodyEnd::Whole) {
            DropAttachment(); // a body cut short is not offered as if it were whole
            finish();
            if (how == BodyEnd::Cancelled)
                m_s.ShowStatus(QStringLiteral("Reading the message was cancelled."));
            return;
        }
        if (m_bad) {
            // The rest of the reply cannot be followed: body bytes would be
            // read as frames, so the connection cannot be used any more.
            finish();
            if (!m_s.QuitRequested())
                m_s.DropLink(QStringLiteral(
                    "There has been a network error. The message could not be read."));
            return;
        }
        if (m_discard) {
            finish();
            m_s.ShowStatus(QStringLiteral("Reading the message was cancelled."));
            return;
        }
        if (m_givenUp.isEmpty()) {
            m_messages.FillReadDialog(m_entry, m_text, m_received);
            // Read on this computer once it is shown (a reply that never comes,
            // or one given up, leaves the row unread).
            m_messages.MarkMessageRead(m_entry.number);
        }
        finish();
        if (m_storeFailed)
            m_s.ShowStatus(m_givenUp);
        if (!m_givenUp.isEmpty())
            m_s.ShowInfoLater(m_givenUp);
    }

private:
    enum Phase { LengthLine, Text, NameLine, KindLine, SizeLine, Bytes, Done };

    // The reader's own bounds: an attachment's name line may run long (the
    // reply is still taken and says why it is not shown); every other line is
    // a number of at most 79 characters.
    void LineByte(char c) {
        if (c != '\n') {
            if (m_line.size() == (m_phase == NameLine ? kMaxNameLine : kMaxText))
                return GiveUp();
            m_line.push_back(c);
            return;
        }
        std::string line;
        line.swap(m_line);
        switch (m_phase) {
        case LengthLine: {
            const auto length = ParseBoundedNumber(line, std::numeric_limits<std::int32_t>::max());
            if (!length)
                return GiveUp();
            // A text with something wrong in it is not shown, but what it
            // announces is still taken off the connection.
            if (*length > kMaxMessageBody)
                m_givenUp =
                    QStringLiteral("The message cannot be shown: its text is longer than %1 bytes.")
                        .arg(kMaxMessageBody);
            m_keepText = m_givenUp.isEmpty() && !m_discard;
            if (m_keepText)
                m_text.reserve(static_cast<std::size_t>(*length));
            m_phase = Text;
            m_left = *length;
            if (m_left == 0)
                PartDone();
            return;
        }
        case NameLine:
            m_name = std::move(line);
            m_phase = KindLine;
            return;
        case KindLine:
            m_phase = SizeLine;
            return;
        case SizeLine: {
            const auto size = ParseBoundedNumber(line, std::numeric_limits<std::int32_t>::max());
            if (!size)
                return GiveUp();
            StartAttachment(*size);
            return;
        }
        default:
            return;
        }
    }

    void StartAttachment(std::int32_t size) {
        const int k = m_kinds[m_next];
        m_size = size;
        m_left = size;
        m_phase = Bytes;
        m_stepped = 0;
        if (m_givenUp.isEmpty() && m_name.size() > kMaxText)
            m_givenUp = QStringLiteral("The message cannot be shown: the name of one of its "
                                       "attachments is longer than %1 characters.")
                            .arg(kMaxText);
        m_s.SetProgress(0, static_cast<int>(size / static_cast<std::int32_t>(kBodyChunk)) + 1);
        if (m_givenUp.isEmpty() && !m_discard) {
            m_s.ShowStatus(kDownloading[k]);
            // Any file already in the store is kept: it may be listed in a
            // window, be a draft's attachment or an earlier attachment of
            // this same message.
            auto taken = [this](const std::string& name) {
                return StoreHas(name) || m_s.StoreNameTaken(name);
            };
            m_store = AttachmentStoreName(WireToFsName(m_name), taken);
            m_s.m_tempFiles.PushFront(m_store);
            m_writer = std::make_unique<StoreFileWriter>(m_store);
            // Reserved up front, the file's blocks are not found one write
            // at a time; the bound keeps a reply's announced size from
            // claiming more disk than an attachment is likely to need.
            constexpr std::int32_t kMaxReserve = 64 << 20;
            m_writer->Reserve(std::min(size, kMaxReserve));
        }
        if (m_left == 0)
            PartDone();
    }

    void Steps(std::int64_t done) {
        constexpr auto kChunk = static_cast<std::int64_t>(kBodyChunk);
        for (const std::int64_t chunks = (done + kChunk - 1) / kChunk; m_stepped < chunks;
             ++m_stepped)
            m_s.StepProgressBar();
    }

    void DropAttachment() {
        if (m_writer) {
            m_writer.reset();
            DeleteStoreFile(m_store);
        }
    }

    // The text or an attachment has come whole: the next attachment's
    // header, or the end of the reply.
    void PartDone() {
        if (m_phase == Bytes) {
            const int k = m_kinds[m_next++];
            if (m_writer) {
                const int error = m_writer->error();
                m_writer.reset();
                KeepAttachment(k, error);
            }
        }
        m_phase = m_next < m_kinds.size() ? NameLine : Done;
    }

    void KeepAttachment(int k, int error) {
        // The whole body has been taken off the connection, but the store
        // did not keep it (a full disk, the store folder gone): the message
        // is not shown, the user is told why, and the rest of it is still
        // taken.
        if (error != 0 || StoreFileSize(m_store) != m_size) {
            DeleteStoreFile(m_store);
            m_givenUp = QStringLiteral("The message cannot be shown: its attachment \"%1\" "
                                       "could not be stored")
                            .arg(FromWire(m_name));
            m_givenUp +=
                error != 0
                    ? QStringLiteral(": %1.").arg(QString::fromStdString(StoreErrorText(error)))
                    : QStringLiteral(".");
            m_storeFailed = true;
            return;
        }
        ReceivedAttachment a;
        a.kind = kKinds[k];
        a.shown = m_name;
        a.storeName = m_store;
        if (kKinds[k] == ATTACH_SOUND) {
            // A sound is listed without its suffix; one without it is
            // stored but not listed.
            if (EndsWith(m_name, kSoundSuffix) && EndsWith(m_store, kSoundSuffix)) {
                a.shown.resize(m_name.size() - kSoundSuffix.size());
                a.storeName.resize(m_store.size() - kSoundSuffix.size());
                m_received.push_back(std::move(a));
            }
        } else {
            m_received.push_back(std::move(a));
        }
        m_s.ShowStatus(QStringLiteral("Finished Downloading Attachment."));
    }

    // A count, line or size the reader cannot take: where the reply ends is
    // not known any more.
    void GiveUp() {
        m_bad = true;
        m_phase = Done;
        DropAttachment();
    }

    CSessionCore& m_s;
    CMessages& m_messages;
    MessageEntry m_entry;
    std::vector<int> m_kinds; // the kind index of each attachment, in order
    std::size_t m_next = 0;
    Phase m_phase = LengthLine;
    std::string m_line;
    std::int64_t m_left = 0;
    std::int64_t m_size = 0;
    std::int64_t m_stepped = 0;
    bool m_keepText = false;
    bool m_discard = false;
    bool m_bad = false;
    bool m_storeFailed = false; // what was given up was an attachment the store could not keep
    std::string m_text;
    std::string m_name;
    std::string m_store;
    std::unique_ptr<StoreFileWriter> m_writer;
    std::vector<ReceivedAttachment> m_received;
    QString m_givenUp;
};
} // namespace

void CMessages::OnReadMessageReply(const WireMessage& frame) {
    MessageEntry entry = ParseMessageEntry(frame.text);
    for (std::int32_t n : entry.counts) {
        if (n < 0 || n > kMaxAttachmentCount) {
            // Nothing of such a reply can be followed.
            m_core.SetProgress(0, 1);
            m_core.ShowStatus(QStringLiteral("Ready"));
            if (!m_core.QuitRequested() && m_core.Link().IsOpen())
                m_core.DropLink(QStringLiteral(
                    "There has been a network error. The message could not be read."));
            return;
        }
    }
    m_core.ReceiveInto(std::make_unique<ReadReplySink>(m_core, *this, std::move(entry)));
}

QString CMessages::ReadSender() const {
    return m_readDlg && m_readDlg->Exists() ? m_readDlg->From() : QString();
}

void CMessages::FillReadDialog(const MessageEntry& entry, std::string_view body,
                               const std::vector<ReceivedAttachment>& attachments) {
    if (!m_readDlg)
        return;
    // Only the window goes; whiteboards opened from it stay open.
    m_readDlg->Close();
    std::string_view text = body.substr(0, body.find('\0'));
    m_readDlg->Open(m_core.OwnerWindow(), FromWire(entry.recipients), FromWire(entry.sender),
                    FromWire(entry.subject), FromWire(text));
    m_readDlg->SetDate(MessageDateText(entry));
    for (const ReceivedAttachment& a : attachments) {
        // An empty name was stored under a made-up one; that is what it shows.
        QString shown = a.shown.empty() ? FromFs(a.storeName) : FromWire(a.shown);
        m_readDlg->AddAttachment(static_cast<AttachmentKind>(a.kind), shown, a.storeName,
                                 ToWire(shown));
    }
}

void CMessages::OpenReadAttachment(AttachmentKind kind, const std::optional<std::string>& name) {
    switch (kind) {
    case ATTACH_WHITEBOARD:
        if (!name)
            m_core.ShowInfo(QStringLiteral("You must select a whiteboard from the list."));
        else
            m_links.openStoredWhiteboard(*name, WB_SLOT_VIEW);
        break;
    case ATTACH_SOUND:
        if (!name)
            m_core.ShowInfo(QStringLiteral("You must select a sound from the list."));
        else
            m_links.playSound(*name);
        break;
    case ATTACH_FILE:
        if (!name)
            m_core.ShowInfo(QStringLiteral("You must select a file from the list."));
        // Proposed under the name it arrived with, not the one the store
        // gave it to keep it apart from another file.
        else // a failure is reported, and the attachment stays to be saved again
            m_core.ExportStoreFile(
                *name, m_readDlg ? m_readDlg->ShownName(ATTACH_FILE, *name).value_or(QString())
                                 : QString());
        break;
    }
}

void CMessages::CloseReadDialog() {
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        WhiteboardSlot& s = m_links.whiteboardSlot(slot);
        if (s.state == WB_SLOT_VIEW) {
            s.state = WB_SLOT_FREE;
            s.text = kWbFreeSlotName;
            m_links.destroyWhiteboard(slot);
        }
    }
    if (m_readDlg)
        m_readDlg->Close();
}
