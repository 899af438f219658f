// What happened in the chat, as lines of their own in the transcript: shared
// addresses, files, sounds, members coming and going. Local only: nothing of
// it travels. A received file waits in the store, offered with Save and
// Discard, until the user decides or the chat ends.
#include "app/MainDlg.h"
#include "collab/ChatPage.h"
#include "collab/OpenUrl.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QFile>
#include <QMimeDatabase>
#include <QTime>

namespace {
const QString kSaveLink = QStringLiteral("vestrel-file-save:");
const QString kDiscardLink = QStringLiteral("vestrel-file-discard:");
const QString kSoundLink = QStringLiteral("vestrel-sound:");
const QString kCancelLink = QStringLiteral("vestrel-cancel:");

QString SizeText(std::int64_t size) {
    return FileSizeText(size);
}

// The kind of a file from its first bytes, as desktop file managers find it.
void KindOfContent(const std::string& store, QString& kind, QString& suffix) {
    QByteArray head;
    if (auto path = StorePath(store)) {
        QFile f(QString::fromStdString(*path));
        if (f.open(QIODevice::ReadOnly))
            head = f.read(16384);
    }
    const QMimeType type = QMimeDatabase().mimeTypeForData(head);
    kind = type.comment().isEmpty() ? type.name() : type.comment();
    suffix = type.preferredSuffix();
}

// The file line's own words, before its actions or what came of it; its
// size reads as on the sender's line.
QString ArrivedText(const CSession::ChatFile& file) {
    const QString what = file.from.isEmpty() ? QStringLiteral("A file arrived")
                                             : QStringLiteral("A file from %1 arrived").arg(file.from);
    return QStringLiteral("%1: %2, %3.  ").arg(what, FileSizeText(file.size), file.kind);
}

std::optional<std::size_t> IndexOf(const QString& href, const QString& prefix) {
    bool ok = false;
    const qulonglong n = href.mid(prefix.size()).toULongLong(&ok);
    return ok ? std::optional<std::size_t>(static_cast<std::size_t>(n)) : std::nullopt;
}
} // namespace

QString CSession::ChatPartnerName() const {
    const QString partner = QString::fromStdString(g_chatPartner);
    if (m_state != STATE_IN_CHAT || partner == kGroupPartner)
        return {};
    return partner;
}

QString CSession::WhoDid(bool self, const QString& did, const QString& unknown) const {
    if (self)
        return QStringLiteral("You ") + did;
    const QString partner = ChatPartnerName();
    return partner.isEmpty() ? unknown : partner + u' ' + did;
}

void CSession::ShowTransferLine(std::uint64_t id, const QString& text, bool cancellable) {
    CChatPage* page = ChatPageOf(m_mainDlg);
    if (!page || m_state != STATE_IN_CHAT)
        return;
    QList<CTranscript::Piece> pieces{{text, QString()}};
    if (cancellable)
        pieces += {{QStringLiteral("  "), QString()},
                   {QStringLiteral("Cancel"), kCancelLink + QString::number(id)}};
    page->PutEvent(static_cast<int>(id), pieces, QTime::currentTime());
}

void CSession::AppendChatEvent(const std::vector<std::pair<QString, QString>>& pieces,
                               std::uint64_t replacing) {
    CChatPage* page = ChatPageOf(m_mainDlg);
    if (!page)
        return;
    QList<CTranscript::Piece> list;
    for (const auto& [text, href] : pieces)
        list.push_back({text, href});
    // A transfer's line becomes what came of it; a new line keeps the tag,
    // so it can be rewritten again later.
    page->PutEvent(static_cast<int>(replacing), list, QTime::currentTime());
}

void CSession::AppendTransferEvent(const std::vector<std::pair<QString, QString>>& pieces,
                                   std::uint64_t replacing) {
    if (m_state == STATE_IN_CHAT)
        AppendChatEvent(pieces, replacing);
}

void CSession::OnTranscriptLink(const QString& href) {
    if (href.startsWith(kSaveLink)) {
        if (auto i = IndexOf(href, kSaveLink))
            SaveChatFile(*i);
    } else if (href.startsWith(kDiscardLink)) {
        if (auto i = IndexOf(href, kDiscardLink))
            DiscardChatFile(*i);
    } else if (href.startsWith(kCancelLink)) {
        CancelTransfer(href.mid(kCancelLink.size()).toULongLong());
    } else if (href.startsWith(kSoundLink)) {
        Hooks().soundReplayRequested.Notify(href.mid(kSoundLink.size()).toStdString());
    } else {
        OpenUrl(href); // only web addresses are ever opened
    }
}

void CSession::OfferReceivedFile(const std::string& store, std::int32_t size,
                                 std::uint64_t transfer) {
    ChatFile file;
    file.store = store;
    file.size = size;
    file.from = ChatPartnerName();
    KindOfContent(store, file.kind, file.suffix);
    m_tempFiles.PushFront(store); // deleted at the end of the run at the latest
    const QString index = QString::number(m_chatFiles.size());
    // The line is rewritten once the file is decided: it needs a tag of its
    // own even when no transfer line stood before it.
    file.line = transfer != 0 ? transfer : ++m_transferSerial;
    AppendChatEvent({{ArrivedText(file), QString()},
                     {QStringLiteral("Save"), kSaveLink + index},
                     {QStringLiteral("  "), QString()},
                     {QStringLiteral("Discard"), kDiscardLink + index}},
                    file.line);
    m_chatFiles.push_back(std::move(file));
}

void CSession::SettleChatFileLine(const ChatFile& file, const QString& outcome) {
    CChatPage* page = ChatPageOf(m_mainDlg);
    if (page && file.line != 0)
        page->ReplaceEvent(static_cast<int>(file.line), {{ArrivedText(file) + outcome, QString()}});
}

void CSession::SaveChatFile(std::size_t index) {
    if (index >= m_chatFiles.size())
        return;
    if (!m_chatFiles[index].open) {
        ShowInfo(QStringLiteral("That file has already been saved or discarded."));
        return;
    }
    const ChatFile file = m_chatFiles[index];
    const QString proposed = file.suffix.isEmpty()
                                 ? QStringLiteral("incoming file")
                                 : QStringLiteral("incoming file.%1").arg(file.suffix);
    std::optional<QString> path = ChooseSaveFile(proposed);
    // The list may have changed while the dialog was open (the chat ended).
    if (!path || index >= m_chatFiles.size() || !m_chatFiles[index].open)
        return;
    int error = 0;
    if (!CopyFromStore(file.store, path->toStdString(), &error)) {
        ReportSaveFailure(error); // the Save stays on offer
        return;
    }
    m_chatFiles[index].open = false;
    if (m_tempFiles.RemoveText(file.store))
        DeleteStoreFile(file.store);
    SettleChatFileLine(file, QStringLiteral("Saved as %1").arg(*path));
}

void CSession::DiscardChatFile(std::size_t index) {
    if (index >= m_chatFiles.size() || !m_chatFiles[index].open)
        return;
    m_chatFiles[index].open = false;
    if (m_tempFiles.RemoveText(m_chatFiles[index].store))
        DeleteStoreFile(m_chatFiles[index].store);
    SettleChatFileLine(m_chatFiles[index], QStringLiteral("Discarded"));
}

// Asked without waiting for the answers; each file stays in the store until
// its question is answered.
void CSession::OfferUnsavedChatFiles() {
    std::vector<ChatFile> files;
    for (const ChatFile& f : m_chatFiles)
        if (f.open)
            files.push_back(f);
    m_chatFiles.clear();
    for (const ChatFile& f : files)
        AskYesNoLater(QStringLiteral("A file that arrived in this chat (%1, %2) has not been "
                                     "saved. Would you like to save it?")
                          .arg(SizeText(f.size), f.kind),
                      [this, f](bool yes) { AnswerUnsavedChatFile(f, yes); });
}

// A save that failed (a full disk) asks again: the file is still in the store
// and the user may free some room or pick another place.
void CSession::AnswerUnsavedChatFile(const ChatFile& f, bool yes) {
    if (yes && !ExportChatFile(f)) {
        AskYesNoLater(QStringLiteral("The file (%1, %2) is still not saved. Would you like to "
                                     "save it?")
                          .arg(SizeText(f.size), f.kind),
                      [this, f](bool again) { AnswerUnsavedChatFile(f, again); });
        return;
    }
    if (m_tempFiles.RemoveText(f.store))
        DeleteStoreFile(f.store);
}

bool CSession::ExportChatFile(const ChatFile& file) {
    const QString proposed = file.suffix.isEmpty()
                                 ? QStringLiteral("incoming file")
                                 : QStringLiteral("incoming file.%1").arg(file.suffix);
    std::optional<QString> path = ChooseSaveFile(proposed);
    if (!path)
        return true; // the dialog cancelled: an answer, not a failure to ask about again
    int error = 0;
    if (!CopyFromStore(file.store, path->toStdString(), &error)) {
        ReportSaveFailure(error);
        return false;
    }
    return true;
}

void CSession::OpenUrl(const QString& address) {
    // Only web addresses are handed on, so an address received from another
    // participant can never name a program or a local file.
    const QUrl url = WebUrlOf(address);
    UrlOpenResult result = url.isValid() && g_openUrl ? g_openUrl(url) : UrlOpenResult::Failed;
    switch (result) {
    case UrlOpenResult::Opened:
        break;
    case UrlOpenResult::OutOfMemory:
        ShowWarningLater(QStringLiteral("The system is out of memory."));
        break;
    case UrlOpenResult::NoBrowser:
        ShowWarningLater(QStringLiteral(
            "Vestrel could not open the URL because URL's are not associated with a browser."));
        break;
    case UrlOpenResult::Failed:
        ShowWarningLater(QStringLiteral("There was an error trying to open the URL."));
        break;
    }
}
