// Files passed inside a chat: the File button's upload and OP_FILE.
#include "messages/TempStore.h"
#include "session/CSession.h"

#include <string>

namespace {
// A received file never keeps its own name.
constexpr std::string_view kIncomingFile = "incoming file";
} // namespace

void CSession::SendFile() {
    std::optional<std::string> name = ImportToStore();
    if (!name)
        return;
    const std::int32_t size = StoreFileSize(*name);
    if (size == -1) {
        ShowInfo(QStringLiteral("Couldn't open the file you selected."));
        return;
    }
    SetStatus(QStringLiteral("Uploading File..."));
    SendFrame(OP_FILE, std::to_string(size) + "\n");
    SendFileBody(size, *name);
    SetStatus(QStringLiteral("Finished Uploading File"));
    AppendChatEvent({{QStringLiteral("You sent a file: %1 (%2 bytes).")
                          .arg(QString::fromStdString(*name), QString::number(size)),
                      QString()}});
    DeleteStoreFile(*name);
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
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
    ReceiveFileBody(size, store);
    SetStatus(QStringLiteral("Finished Downloading File."));
    SetProgressRange(0, 1);
    // A body cut short (the server closed the connection mid-transfer) or one
    // that could not be stored is not offered as if it were the whole file.
    // The closed connection itself is what the user will run into next.
    if (StoreFileSize(store) != size) {
        DeleteStoreFile(store);
        return;
    }
    AlertArrival(Arrival::File);
    // Offered in the transcript with Save and Discard, not thrown at the user.
    OfferReceivedFile(store, size);
}
