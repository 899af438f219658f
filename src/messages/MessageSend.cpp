// Sending a composed message: every check first, then OP_SEND_MESSAGE, the
// body and each attachment on the connection.
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "store/TempStore.h"

#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <memory>

using namespace messages;

namespace {
// One attachment as it goes out: checked before anything is sent, and sent
// from the file opened for the check.
struct Outgoing {
    std::string storeName; // file-system form
    std::string wireName;  // the name the header carries
    AttachmentKind kind;
    StoreFileReader file;
    std::int32_t size;
};
} // namespace

void CMessages::SendComposedMessage(const MessageDraft& draft) {
    TextList work;
    work.CopyFrom(draft.attachments);
    for (int slot = kFirstMessageSlot; slot <= kLastMessageSlot; ++slot) {
        if (m_links.whiteboardSlot(slot).state == WB_SLOT_DRAFT) {
            m_core.ShowWarning(
                QStringLiteral("You have open Whiteboards. Please attach or cancel these "
                               "before sending your message."));
            return;
        }
    }
    if (m_links.soundWindowForDraft()) {
        m_core.ShowWarning(QStringLiteral("You have the Sound Record dialog open. Please close it "
                                          "before sending your message."));
        return;
    }
    // Recipients, subject and date are fields of one frame: pasted newlines
    // or NULs must not shift the fields after them.
    const std::string recipients = OneLineField(JoinRecipients(draft.recipients));
    if (recipients.empty()) {
        m_core.ShowWarning(QStringLiteral(
            "There was an internal error with the selection of message recipients. The message "
            "has not been sent yet. Please try re-selecting the message recipients"));
        return;
    }
    const std::string subject = OneLineField(
        SubjectWithSuffix(draft.subject, draft.whiteboards, draft.sounds, draft.files));
    const int total = draft.whiteboards + draft.sounds + draft.files;
    const std::string text = recipients + "\n" + m_core.m_userName + "\n" + subject + "\n" +
                             m_core.m_className + "\n" + OneLineField(draft.date) + "\n0\n0\n" +
                             std::to_string(total) + "\n";
    if (EncodeFrame(OP_SEND_MESSAGE, text).size() > kMaxInboundFrame) {
        m_core.ShowWarning(
            QStringLiteral("The list of recipients is too long to send in one message. "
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
            m_core.ShowInfo(QStringLiteral("The message had an error. File name did not transfer "
                                           "correctly."));
            return;
        }
        AttachmentKind kind = ATTACH_FILE;
        if (l < draft.whiteboards)
            kind = ATTACH_WHITEBOARD;
        else if (l < draft.whiteboards + draft.sounds)
            kind = ATTACH_SOUND;
        // A downloaded attachment goes out again under the name it arrived
        // with, not under the store name that kept it apart from another.
        const auto arrived = draft.arrivedNames.find(name);
        std::string wireName =
            arrived != draft.arrivedNames.end() ? arrived->second : FsNameToWire(name);
        if (kind == ATTACH_SOUND) {
            name += kSoundSuffix;
            wireName += kSoundSuffix;
        }
        // The name is one line of the header, which receivers read in 80
        // characters: a newline would shift the header, a longer line is cut.
        if (wireName.find_first_of("\r\n") != std::string::npos) {
            m_core.ShowInfo(QStringLiteral("The message had an error. File name did not transfer "
                                           "correctly."));
            return;
        }
        if (wireName.size() > kMaxText) {
            m_core.ShowInfo(QStringLiteral("The attachment name \"%1\" is too long to send. Please "
                                           "remove it and attach it under a shorter name.")
                                .arg(FromWire(wireName)));
            return;
        }
        StoreFileReader file(name);
        const std::int32_t size = file.Size();
        if (size == -1) {
            m_core.ShowInfo(QStringLiteral("The message had an error. File name did not exist."));
            return;
        }
        out.push_back({std::move(name), wireName, kind, std::move(file), size});
    }

    if (!m_core.Link().IsOpen()) {
        m_core.ShowWarning(QStringLiteral("You must be logged in to send a message."));
        return;
    }
    // The draft stays in its window until the last byte has gone: a send
    // that fails leaves it there, to be sent again after logging in.
    m_core.SendFrame(OP_SEND_MESSAGE, text);
    if (m_core.QuitRequested() || !m_core.Link().IsOpen())
        return; // the frame could not go out: the application is ending
    // The text and each attachment go out behind the frame as the socket
    // takes them, while the window goes on; the message is done when the
    // last of them has left.
    struct Progress {
        std::size_t pending = 0;
        bool broken = false;
        QStringList cutShort;
    };
    auto state = std::make_shared<Progress>();
    state->pending = 1 + out.size();
    const unsigned generation = m_core.Link().Generation();
    auto partDone = [this, state, generation](BodySend result, const QString& name) {
        if (result == BodySend::Broken)
            state->broken = true;
        else if (result == BodySend::Inexact)
            state->cutShort << name;
        if (--state->pending > 0)
            return;
        m_core.SetProgress(0, 1);
        if (state->broken) {
            // Part of the message is on the connection and the rest cannot
            // follow: the server would read whatever came next as its bytes.
            m_keepDraftAfterLogout = true;
            // A connection already ending (closed by the server, or by the
            // failure itself) says so in its own close.
            if (m_core.Link().IsOpen() && m_core.Link().Generation() == generation)
                m_core.DropLink(QStringLiteral(
                    "There has been a network error. The message has not been sent; it stays "
                    "open so that you can send it again once you have logged in."));
            return;
        }
        if (m_composeDlg)
            m_composeDlg->Close();
        if (m_core.OwnerWindow())
            m_core.OwnerWindow()->update();
        m_core.ShowStatus(QStringLiteral("Ready"));
        for (const QString& cut : state->cutShort)
            m_core.ShowInfo(
                QStringLiteral("The attachment \"%1\" could not be sent whole.").arg(cut));
    };
    std::string textBody = std::to_string(draft.body.size() + 1) + "\n";
    textBody.append(draft.body.c_str(), draft.body.size() + 1);
    m_core.SendHeldBody(std::move(textBody),
                        [partDone](BodySend result) { partDone(result, QString()); });
    for (Outgoing& a : out) {
        m_core.m_tempFiles.PushFront(a.storeName);
        const std::string header = a.wireName + "\n" + std::to_string(static_cast<int>(a.kind)) +
                                   "\n" + std::to_string(a.size) + "\n";
        // Exactly the announced bytes follow the header, whatever becomes of
        // the file meanwhile; the queue keeps every other frame out of it.
        m_core.QueueRaw(header.data(), header.size());
        m_core.SendStoreBody(
            a.size, std::move(a.file),
            [partDone, name = FromWire(a.wireName)](BodySend result) { partDone(result, name); });
    }
}
