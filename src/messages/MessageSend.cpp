// Sending a composed message: every check first, then OP_SEND_MESSAGE, the
// body and each attachment on the connection.
#include "app/MainDlg.h"
#include "messages/MessageOps.h"
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/TempStore.h"
#include "net/WireText.h"

#include <QStringList>
#include <algorithm>

using namespace messages;

namespace {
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
