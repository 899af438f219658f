// The shared TextPad: opening and closing it for everyone, the control token
// and its waiting list, the holder's edits going out, the others' edits coming
// in, whole texts and TextPad files.
#include "textpad/TextPad.h"

#include "messages/MessageFormat.h"
#include "net/Opcodes.h"
#include "net/WireText.h"
#include "session/SessionCore.h"
#include "store/TempStore.h"
#include "textpad/TextPadDlg.h"
#include "textpad/TextPadFormat.h"

#include <QDate>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {
const QString kNoOne = QStringLiteral("No One");
const QString kEraseQuestion =
    QStringLiteral("This will erase any existing Textpad text. Continue?");
constexpr std::string_view kStagingFile = "tp_stream_file";

// The whole of a store file, or nothing when it cannot be opened or fewer
// bytes than its size can be read.
std::optional<std::string> ReadStoreFile(std::string_view name, std::int32_t size) {
    auto path = StorePath(name);
    if (!path || size < 0)
        return std::nullopt;
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (got != bytes.size())
        return std::nullopt;
    return bytes;
}

// The name field of a token frame; nothing when the frame has none.
std::optional<std::string_view> NameField(const WireMessage& frame) {
    FieldReader fields(frame.text);
    return fields.ReadField();
}
} // namespace

CTextPad::CTextPad(CSessionCore& core) : m_core(core) {
    m_core.Hooks().chatEnded.Subscribe([this] { OnChatEnded(); });
    m_core.Hooks().leadershipChanged.Subscribe([this] { FollowLeadership(); });
}

// The window's signals are what the user does in it.
void CTextPad::SetDialog(CTextPadDlg* dlg) {
    if (m_dlg)
        QObject::disconnect(m_dlg, nullptr, nullptr, nullptr);
    m_dlg = dlg;
    if (!dlg)
        return;
    QObject::connect(dlg, &CTextPadDlg::openFileChosen, dlg, [this] { OpenTextPadFile(); });
    QObject::connect(dlg, &CTextPadDlg::saveChosen, dlg, [this] { SaveTextPad(); });
    QObject::connect(dlg, &CTextPadDlg::takeControlClicked, dlg, [this] { TakeControl(); });
    QObject::connect(dlg, &CTextPadDlg::requestControlClicked, dlg,
                     [this] { ToggleControlRequest(); });
    QObject::connect(dlg, &CTextPadDlg::textEdited, dlg, [this] { SendTextPadEdit(); });
    QObject::connect(dlg, &CTextPadDlg::selectionReported, dlg,
                     [this](int start, int end) { ReportTextPadSelection(start, end); });
    QObject::connect(dlg, &CTextPadDlg::closeRequested, dlg, [this] { CloseTextPad(true); });
}

// --- Opening and closing ---

// Starting over empties everyone's text: a text that holds something is only
// emptied after a Yes.
void CTextPad::OpenTextPadForAll() {
    if (m_open && m_dlg && m_dlg->HoldsText()) {
        if (!m_core.AskYesNo(kEraseQuestion))
            return;
        // The chat may have ended while the question was up.
        if (m_core.m_state != STATE_IN_CHAT)
            return;
    }
    OpenTextPad(true);
}

void CTextPad::OpenTextPad(bool announce) {
    if (!m_open)
        m_core.AddEventLine(announce, QStringLiteral("opened the TextPad."),
                            QStringLiteral("The TextPad was opened."));
    if (m_open && m_dlg)
        m_dlg->Close();
    m_inControl = 0;
    m_inControlQueue = 0;
    m_controllerName = kNoOne.toStdString();
    if (m_dlg) {
        if (m_dlg->Exists())
            m_dlg->Focus();
        else
            m_dlg->Open(m_core.OwnerWindow());
        m_dlg->SetEditable(false);
        m_dlg->ResetWaitingList();
    }
    m_open = 1;
    if (m_dlg) {
        m_dlg->SetHolderText(QStringLiteral("%1 is in Control").arg(kNoOne));
        m_dlg->SetRequestCaption(QStringLiteral("Request Control"));
        m_dlg->SetTakeControlEnabled(m_core.m_isLeader != 0);
    }
    if (announce)
        m_core.SendFrame(OP_TP_OPEN, std::string_view());
}

void CTextPad::CloseTextPad(bool announce) {
    if (!m_open)
        return;
    auto holdsText = [this] { return m_dlg && m_dlg->HoldsText(); };
    if (announce) {
        if (holdsText() && !m_core.AskYesNo(QStringLiteral(
                               "This will close the TextPad for everyone you are chatting "
                               "with. Do you want to continue?")))
            return;
        // Frames keep arriving while a question is up: the TextPad may have
        // been closed meanwhile.
        if (!m_open)
            return;
        m_core.SendFrame(OP_TP_CLOSE, std::string_view());
    }
    // The TextPad is closed before the save question: an OP_TP_OPEN that
    // comes while it is up opens a new one, as it does for everyone else, and
    // the question saves the text as it was when it was asked.
    const QString text = holdsText() ? m_dlg->Text() : QString();
    m_open = 0;
    if (m_dlg)
        m_dlg->Close();
    m_core.AddEventLine(announce, QStringLiteral("closed the TextPad."),
                        QStringLiteral("The TextPad was closed."));
    // Asked without waiting: a chat that ends because the connection was
    // lost gets its reconnection going while the question is up.
    if (!text.isEmpty())
        m_core.AskYesNoLater(
            QStringLiteral("The Textpad is closing. Would you like to save the TextPad?"),
            [this, text](bool yes) {
                if (yes)
                    SaveTextPadText(text);
            });
}

void CTextPad::OnChatEnded() {
    if (m_open)
        CloseTextPad(false);
}

void CTextPad::FollowLeadership() {
    if (m_open && m_dlg)
        m_dlg->SetTakeControlEnabled(m_core.m_isLeader != 0);
}

void CTextPad::OnTpOpen(const WireMessage&) {
    if (!m_open) {
        OpenTextPad(false);
        m_core.AlertFeatureArrival(Arrival::TextPad);
        return;
    }
    if (m_dlg) {
        m_dlg->ClearText();
        m_dlg->Mirror().Reset(QString());
    }
}

void CTextPad::OnTpOpen2(const WireMessage& frame) {
    OnTpOpen(frame);
}

void CTextPad::OnTpClose(const WireMessage&) {
    if (m_open)
        CloseTextPad(false);
}

// --- The control token and the waiting list ---

void CTextPad::ToggleControlRequest() {
    m_core.SendFrame(m_inControl ? OP_TP_RELEASE : OP_TP_REQUEST, m_core.m_userName + "\n");
}

void CTextPad::TakeControl() {
    if (!m_core.m_isLeader)
        return; // the button is the leader's; a former leader's press does nothing
    m_core.SendFrame(OP_TP_TAKE, m_core.m_userName + "\n");
}

// A frame without a name names no holder and is ignored.
void CTextPad::OnTpController(const WireMessage& frame) {
    std::optional<std::string_view> name = NameField(frame);
    if (!name)
        return;
    m_controllerName = std::string(name->substr(0, kMaxText));
    CTextPadDlg* dlg = m_open ? m_dlg : nullptr;
    if (*name == m_core.m_userName) {
        m_inControl = 1;
        if (dlg) {
            dlg->SetEditable(true);
            dlg->SetHolderText(QStringLiteral("I am in control."));
            dlg->SetRequestCaption(QStringLiteral("Release Control"));
            // The others hold what this copy holds; where their selection
            // is, the previous holder decided.
            dlg->MirrorTheText();
        }
        return;
    }
    m_inControl = 0;
    if (dlg) {
        dlg->SetEditable(false);
        dlg->SetHolderText(QStringLiteral("%1 is in control.").arg(FromWire(m_controllerName)));
    }
}

void CTextPad::OnTpQueueBegin(const WireMessage&) {
    m_inControlQueue = 0;
    if (m_open && m_dlg)
        m_dlg->ResetWaitingList();
}

void CTextPad::OnTpQueueEntry(const WireMessage& frame) {
    std::optional<std::string_view> name = NameField(frame);
    if (!name)
        return;
    if (m_open && m_dlg)
        m_dlg->AddWaitingName(FromWire(name->substr(0, kMaxText)));
    if (*name == m_core.m_userName)
        m_inControlQueue = 1;
}

void CTextPad::OnTpQueueEnd(const WireMessage&) {
    if (m_inControl || !m_open || !m_dlg)
        return;
    m_dlg->SetRequestCaption(m_inControlQueue ? QStringLiteral("Cancel Request")
                                              : QStringLiteral("Request Control"));
}

// --- The holder's edits ---

void CTextPad::SendTextPadChar(unsigned char c) {
    if (!m_inControl)
        return;
    std::string payload(kCharMarker);
    payload += '\n';
    payload += static_cast<char>(c);
    payload += '\n';
    m_core.SendFrame(OP_TP_CHAR, payload);
}

void CTextPad::SendTextPadCaret(std::int32_t position) {
    if (!m_inControl)
        return;
    m_core.SendFrame(OP_TP_CARET, std::to_string(position) + "\n");
}

void CTextPad::SendTextPadSelection(std::int32_t start, std::int32_t end) {
    if (!m_inControl)
        return;
    m_core.SendFrame(OP_TP_SELECTION, std::to_string(start) + "\n" + std::to_string(end) + "\n");
}

// An arrow key's release or a click: the others' selection follows the holder's.
void CTextPad::ReportTextPadSelection(std::int32_t start, std::int32_t end) {
    if (!m_inControl)
        return;
    if (start == end)
        SendTextPadCaret(start);
    else
        SendTextPadSelection(start, end);
    if (m_dlg)
        m_dlg->Mirror().SelectionSent(start, end);
}

void CTextPad::SendTextPadContents(std::string_view text) {
    if (!m_inControl)
        return;
    const std::string line = TextPadContentsLine(text.size());
    m_core.SendFrame(OP_TP_CONTENTS, std::to_string(line.size() + text.size()) + "\n");
    // Goes out behind whatever is queued, as the socket takes it. A send that
    // fails ends the connection, which is what the user is told.
    std::string body = line;
    body.append(text);
    m_core.SendBody(std::move(body), [this] { m_core.ResetProgress(); });
}

// Every change of the holder's text reaches the others, also those that make
// no character of their own (Delete, paste, cut, drag and drop, undo, redo):
// the change is found by comparing with what their copies hold and sent with
// the frames every client already replays.
void CTextPad::SendTextPadEdit() {
    if (!m_dlg || !m_open)
        return;
    TextPadMirror& mirror = m_dlg->Mirror();
    const QString text = m_dlg->Text();
    if (!m_inControl) {
        mirror.Reset(text);
        return;
    }
    for (const TpStep& step : mirror.Follow(text)) {
        switch (step.kind) {
        case TpStep::Caret:
            SendTextPadCaret(step.start);
            break;
        case TpStep::Selection:
            SendTextPadSelection(step.start, step.end);
            break;
        case TpStep::Char:
            SendTextPadChar(step.byte);
            break;
        case TpStep::Contents:
            SendTextPadContents(ToWire(text));
            break;
        }
        if (m_core.QuitRequested())
            break; // a failed send has ended the run
    }
}

// --- The others' edits ---

// A change that arrives while this user holds the token (a frame of the
// previous holder still under way) reached every copy: the mirror takes the
// result, and the others' selection is no longer known.
void CTextPad::ApplyTextPadChar(unsigned char byte) {
    if (!m_dlg || !m_dlg->Exists())
        return;
    m_dlg->ApplyChar(byte);
    if (m_inControl)
        m_dlg->MirrorTheText();
}

void CTextPad::OnTpChar(const WireMessage& frame) {
    if (!m_open)
        return;
    if (std::optional<unsigned char> byte = TextPadCharByte(frame.text))
        ApplyTextPadChar(*byte);
}

void CTextPad::OnTpCaret(const WireMessage& frame) {
    if (!m_open || !m_dlg)
        return;
    FieldReader fields(frame.text);
    std::optional<std::string_view> position = fields.ReadField();
    if (!position)
        return;
    const std::int32_t p = LenientInt(*position);
    m_dlg->Select(p, p);
    if (m_inControl)
        m_dlg->MirrorTheText();
}

void CTextPad::OnTpSelection(const WireMessage& frame) {
    if (!m_open || !m_dlg)
        return;
    FieldReader fields(frame.text);
    std::optional<std::string_view> start = fields.ReadField();
    std::optional<std::string_view> end = fields.ReadField();
    if (!start || !end)
        return;
    m_dlg->Select(LenientInt(*start), LenientInt(*end));
    if (m_inControl)
        m_dlg->MirrorTheText();
}

// The body always leaves the connection, whatever becomes of it: a closed
// TextPad or a size past the bound drains it; a negative size announces no
// body. A body cut short by the server's close is not loaded.
void CTextPad::OnTpContents(const WireMessage& frame) {
    FieldReader fields(frame.text);
    const std::int32_t size = fields.ReadInt();
    if (size <= 0)
        return;
    if (!m_open || size > kMaxTextPadBody) {
        m_core.DropBody(size);
        return;
    }
    m_core.TakeBody(size, [this](BodyEnd how, std::string body) {
        m_core.ResetProgress();
        if (how == BodyEnd::Whole)
            LoadTextPadText(TextPadBodyText(body));
    });
}

void CTextPad::LoadTextPadText(std::string_view text) {
    if (!m_dlg || !m_dlg->Exists())
        return;
    // The text passes through the staging file on its way into the field;
    // when the store cannot take it, it goes in straight from memory.
    // One open and one write, then one read of the size just written.
    bool written = false;
    {
        StoreFileWriter writer(kStagingFile);
        written = writer.ok() && writer.Append(text.data(), text.size());
    }
    std::optional<std::string> staged;
    if (written && text.size() <= static_cast<std::size_t>(kMaxTextPadBody))
        staged = ReadStoreFile(kStagingFile, static_cast<std::int32_t>(text.size()));
    DeleteStoreFile(kStagingFile);
    const std::string_view loaded = staged ? std::string_view(*staged) : text;
    m_dlg->LoadText(FromWire(loaded));
    if (m_inControl)
        m_dlg->MirrorTheText();
}

// --- TextPad files ---

void CTextPad::OpenTextPadFile() {
    if (!m_inControl) {
        m_core.ShowInfo(QStringLiteral("You must be in control to open a Textpad"));
        return;
    }
    if (m_dlg && m_dlg->HoldsText() && !m_core.AskYesNo(kEraseQuestion))
        return;
    // The chosen file is copied into the store under a name no other file
    // there has: a draft's or a downloaded attachment's file of the same name
    // keeps its bytes.
    std::optional<QString> path = m_core.ChooseOpenFile(
        QString(), TextPadOpenFilter({QStringLiteral("txp"), QStringLiteral("txt")}));
    if (!path)
        return;
    const std::string name = AttachmentStoreName(
        QFileInfo(*path).fileName().toStdString(), [this](const std::string& n) {
            std::optional<std::string> stored = StorePath(n);
            std::error_code ec;
            return m_core.StoreNameTaken(n) || (stored && std::filesystem::exists(*stored, ec));
        });
    CopyIntoStore(path->toStdString(), name);
    m_core.m_tempFiles.PushFront(name);
    // The others take at most kMaxTextPadText bytes of text into memory.
    if (StoreFileSize(name) > kMaxTextPadText) {
        m_core.ShowWarning(QStringLiteral("The file is too large for the Textpad."));
        return;
    }
    if (!ConvertToTextPadFormat(name)) {
        m_core.ShowWarning(
            QStringLiteral("Could not convert the file to the Textpad format. Make sure "
                           "it is of type '.txt' or 'txp'."));
        return;
    }
    const std::int32_t size = StoreFileSize(name);
    // The token or the TextPad may have gone while the dialog was up; the
    // others' texts are only replaced by the holder.
    if (!m_inControl || !m_open || !m_dlg)
        return;
    m_dlg->ClearText();
    m_dlg->Mirror().Reset(QString());
    m_core.SendFrame(OP_TP_OPEN, std::string_view());
    if (size == 0)
        return;
    std::optional<std::string> bytes = ReadStoreFile(name, size);
    if (!bytes)
        return;
    LoadTextPadText(*bytes);
    SendTextPadContents(*bytes);
}

// A copy that cannot be read is refused here, before anyone's text is erased.
bool CTextPad::ConvertToTextPadFormat(const std::string& name) {
    const std::int32_t size = StoreFileSize(name);
    if (size < 0)
        return false;
    if (size == 0)
        return true;
    auto endsWith = [&name](std::string_view tail) {
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
    };
    if (endsWith(".txp"))
        return true;
    if (!endsWith(".txt"))
        return false;
    std::optional<std::string> bytes = ReadStoreFile(name, size);
    if (!bytes)
        return false;
    if (bytes->find('\r') == std::string::npos)
        return true; // nothing to strip: the copy stays as it is
    const std::string kept = StripCarriageReturns(*bytes);
    DeleteStoreFile(name);
    return AppendStoreFile(name, kept.data(), kept.size());
}

void CTextPad::SaveTextPad() {
    SaveTextPadText(m_dlg ? m_dlg->Text() : QString());
}

// Frames keep arriving while the dialog is up: what is saved is the text as
// it was when the user chose to save, whatever the others do meanwhile.
void CTextPad::SaveTextPadText(const QString& text) {
    const QString proposed =
        TextPadDefaultName(QString::fromStdString(m_core.m_titleUserName), QDate::currentDate());
    int entry = 0;
    std::optional<QString> path = m_core.ChooseSaveFile(proposed, TextPadSaveFilter(), &entry);
    if (!path)
        return;
    const QString target = TextPadSaveName(*path, entry);
    if (text.isEmpty())
        return;
    const std::string bytes = ToWire(text);
    int error = 0;
    if (!WriteWholeFile(target.toStdString(), bytes.data(), bytes.size(), &error))
        m_core.ShowWarning(
            QStringLiteral("The TextPad could not be saved to the file you selected.") +
            CSessionCore::SaveFailureReason(error));
}
