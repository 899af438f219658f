// Files passed inside a chat: the File button's upload and OP_FILE. Both
// move while the window goes on: the status bar's progress and a line of the
// transcript follow them, and either can be cancelled.
#include "collab/Transcript.h"
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QFileInfo>
#include <memory>
#include <string>

namespace {
// A received file never keeps its own name.
constexpr std::string_view kIncomingFile = "incoming file";
// Nor does one sent: it is read from a copy of its own.
constexpr std::string_view kOutgoingFile = "outgoing file";

// A transfer's line follows whole percents, so a large file rewrites its line
// at most a hundred times.
struct PercentLine {
    int shown = -1;
    bool Moved(std::int64_t done, std::int64_t size) {
        const int percent = size > 0 ? static_cast<int>(done * 100 / size) : 100;
        if (percent == shown)
            return false;
        shown = percent;
        return true;
    }
};
} // namespace

void CSession::SendFile() {
    std::optional<QString> path = ChooseOpenFile();
    if (!path)
        return;
    // The upload reads a copy taken now, so the user may change or move the
    // file meanwhile. The copy goes under a name of its own, which goes again
    // once the copy is open: its one descriptor carries it through the size,
    // the reading and the send, no later write to the store reaches it, and
    // a file the user attached to a message under the same name is left alone.
    const std::string store = std::string(kOutgoingFile) + " " + std::to_string(++m_chatFileSerial);
    StoreFileReader file;
    if (CopyIntoStore(path->toStdString(), store))
        file = StoreFileReader(store);
    DeleteStoreFile(store);
    const std::int32_t size = file.Size();
    if (size == -1) {
        ShowInfo(QStringLiteral("Couldn't open the file you selected."));
        return;
    }
    SetStatus(QStringLiteral("Uploading File..."));
    SendFrame(OP_FILE, std::to_string(size) + "\n");
    const QString shown = QFileInfo(*path).fileName();
    const QString what =
        QStringLiteral("Sending %1 (%2)").arg(shown, FileSizeText(size));
    auto line = std::make_shared<PercentLine>();
    auto id = std::make_shared<std::uint64_t>(0);
    auto progress = [this, line, id, what](std::int64_t done, std::int64_t total) {
        if (line->Moved(done, total) && *id != 0)
            ShowTransferLine(*id, QStringLiteral("%1: %2%").arg(what).arg(line->shown), true);
    };
    // What the user is told waits for the last byte to leave: only then was
    // the file sent.
    auto sent = [this, id, shown, size](BodySend result) {
        // The transfer's line (none for a body that went at once) becomes what came of it.
        if (result == BodySend::Whole) {
            SetStatus(QStringLiteral("Finished Uploading File"));
            AppendChatEvent({{QStringLiteral("You sent a file: %1 (%2).")
                                  .arg(shown, FileSizeText(size)),
                              QString()}},
                            *id);
            SetProgressRange(0, 1);
            SetStatus(QStringLiteral("Ready"));
            return;
        }
        const QString why = result == BodySend::Inexact
                                ? QStringLiteral("it changed while it was being sent")
                                : SendCutReason();
        AppendTransferEvent(
            {{QStringLiteral("The file could not be sent: %1 (%2).").arg(shown, why), QString()}},
            *id);
        SetProgressRange(0, 1);
        if (result == BodySend::Inexact)
            SetStatus(QStringLiteral("Ready"));
    };
    const std::uint64_t transfer = SendFileBody(std::move(file), sent, progress);
    if (transfer == 0) {
        // Refused before anything of the body went (an empty file): nothing
        // is on its way.
        SetProgressRange(0, 1);
        SetStatus(QStringLiteral("Ready"));
        return;
    }
    if (TransferRunning(transfer)) {
        *id = transfer;
        ShowTransferLine(transfer,
                         QStringLiteral("%1: %2%").arg(what).arg(std::max(line->shown, 0)), true);
    }
}

void CSession::OnFile(const WireMessage& frame) {
    FieldReader fields(frame.text);
    const std::int32_t size = fields.ReadInt();
    if (size < 1)
        return; // no body follows
    // Each file keeps its own store file until the user saves or discards it.
    const std::string store =
        std::string(kIncomingFile) + " " + std::to_string(++m_chatFileSerial);
    SetStatus(QStringLiteral("Downloading File..."));
    const QString what = QStringLiteral("Receiving a file (%1)").arg(FileSizeText(size));
    auto line = std::make_shared<PercentLine>();
    auto id = std::make_shared<std::uint64_t>(0);
    auto progress = [this, line, id, what](std::int64_t done, std::int64_t total) {
        if (*id != 0 && line->Moved(done, total))
            ShowTransferLine(*id, QStringLiteral("%1: %2%").arg(what).arg(line->shown), true);
    };
    auto received = [this, id, what, store, size](BodyEnd how) {
        SetStatus(QStringLiteral("Finished Downloading File."));
        SetProgressRange(0, 1);
        if (how == BodyEnd::Cancelled) {
            AppendTransferEvent({{QStringLiteral("You cancelled a file (%1); nothing of it was kept.")
                                  .arg(FileSizeText(size)),
                              QString()}},
                            *id);
            SetStatus(QStringLiteral("Ready"));
            return;
        }
        // A body cut short (the server closed the connection mid-transfer, the
        // sender stalled) is not offered as if it were the whole file.
        if (how == BodyEnd::Cut) {
            DeleteStoreFile(store);
            AppendTransferEvent({{QStringLiteral("A file (%1) could not be received: %2.")
                                      .arg(FileSizeText(size), ReceiveCutReason()),
                                  QString()}},
                                *id);
            return;
        }
        // One the store could not keep (a full disk) came off the connection
        // whole but is gone: the line and the status say so and why.
        if (how == BodyEnd::Unstored) {
            DeleteStoreFile(store);
            const QString lost = QStringLiteral("The file (%1) could not be received: %2.")
                                     .arg(FileSizeText(size), ReceiveStoreReason());
            AppendTransferEvent({{lost, QString()}}, *id);
            SetStatus(lost);
            return;
        }
        AlertArrival(Arrival::File);
        // Offered in the transcript with Save and Discard, not thrown at the user.
        OfferReceivedFile(store, size, *id);
    };
    ReceiveFileBody(size, store, received, progress);
    *id = ReceivingId();
    ShowTransferLine(*id, what + QStringLiteral(": 0%"), true);
}
