// Push-to-talk sounds: the Record Sound window's operations, the recording's
// way to the chat or the draft, OP_SOUND in both directions and playback.
#include "app/MainDlg.h"
#include "messages/MessageFormat.h"
#include "messages/TempStore.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "sound/SoundDlg.h"
#include "sound/SoundModes.h"

#include <string>

namespace {
std::string StoredPath(std::string_view name) {
    std::optional<std::string> path = StorePath(name);
    return path ? *path : std::string();
}

// The sender of a chat recording, from its name "<user>_Sound<n>".
QString SenderOf(std::string_view wireName) {
    const std::size_t at = wireName.rfind("_Sound");
    return at == std::string_view::npos ? QString() : FromWire(wireName.substr(0, at));
}
} // namespace

void CSession::RegisterSoundDialog(CSoundDlg* dlg) {
    // Every connection below has the window object as its context.
    if (m_soundDlg) {
        QObject::disconnect(m_soundDlg, nullptr, m_soundDlg, nullptr);
        QObject::disconnect(&m_soundDlg->Recorder(), nullptr, m_soundDlg, nullptr);
    }
    m_soundDlg = dlg;
    if (!dlg)
        return;
    QObject::connect(dlg, &CSoundDlg::closeRequested, dlg, [this] { CloseSoundDialog(); });
    QObject::connect(dlg, &CSoundDlg::recorded, dlg, [this] { OnSoundRecorded(); });
    QObject::connect(dlg, &CSoundDlg::heldTooShort, dlg, [this] {
        ShowWarning(QStringLiteral(
            "Hold down the button while you speak, and release it when you have finished."));
    });
    QObject::connect(dlg, &CSoundDlg::playRequested, dlg,
                     [this](const std::string& name) { PlayStoredSound(name); });
    CSoundRecorder* recorder = &dlg->Recorder();
    QObject::connect(recorder, &CSoundRecorder::warning, dlg,
                     [this](const QString& text) { ShowWarning(text); });
    QObject::connect(recorder, &CSoundRecorder::warningLater, dlg,
                     [this](const QString& text) { ShowWarningLater(text); });
    QObject::connect(recorder, &CSoundRecorder::infoLater, dlg,
                     [this](const QString& text) { ShowInfoLater(text); });
}

void CSession::OpenSoundWindowForChat() {
    OpenSoundDialog(true);
}

void CSession::OpenSoundDialog(bool fromChat) {
    if (m_soundDialogMode != SOUND_DIALOG_CLOSED) {
        ShowInfo(QStringLiteral(
            "The Sound Recording dialog box is already open. You cannot open another one."));
        return;
    }
    if (!m_soundDlg)
        return;
    if (m_soundDlg->Exists()) {
        m_soundDlg->ClearList();
        m_soundDlg->Focus();
    } else {
        m_soundDlg->Open(m_mainDlg);
    }
    const TextList& names = fromChat ? m_chatSounds : m_draftAttachments;
    for (const std::string& name : names)
        m_soundDlg->AddSound(name);
    m_soundDialogMode = fromChat ? SOUND_DIALOG_CHAT : SOUND_DIALOG_MESSAGE;
}

void CSession::CloseSoundDialog() {
    m_soundDialogMode = SOUND_DIALOG_CLOSED;
    if (m_soundDlg)
        m_soundDlg->Close();
}

// The end of a chat closes the window when it belongs to the chat (the caller
// resets the mode).
void CSession::CloseSoundWindow() {
    if (m_soundDlg)
        m_soundDlg->Close();
}

bool CSession::SoundDialogInMessageMode() const {
    return m_soundDialogMode == SOUND_DIALOG_MESSAGE;
}

void CSession::AddSoundToDialog(const std::string& name) {
    if (m_soundDlg)
        m_soundDlg->AddSound(name);
}

// A sound taken out of the draft leaves the window that lists the draft's
// sounds too.
void CSession::RemoveSoundFromDialog(const std::string& name) {
    if (m_soundDlg && m_soundDialogMode == SOUND_DIALOG_MESSAGE)
        m_soundDlg->RemoveSound(name);
}

void CSession::PlayStoredSound(const std::string& name) {
    if (m_soundDlg)
        m_soundDlg->Recorder().Play(StoredPath(name));
}

bool CSession::ListsSound(const std::string& name) const {
    return m_chatSounds.Contains(name) || m_draftAttachments.Contains(name);
}

// Every sound gets a store name of its own: its files ("<n>.au.gsm" and the
// playback files "<n>.au", "<n>.wav") replace no file in the store and no name
// still listed (a draft's or an open message's attachment, a chat's sound),
// nor "throwaway", which unnamed recordings overwrite. Otherwise a number is
// added ("my_note(2)"). Empty when no such name fits in the store.
std::string CSession::UnusedSoundName(const std::string& name) const {
    const std::string_view suffix = kSoundSuffix;
    // The player's own leftovers (the playback files of a sound that has
    // gone with its chat) may be made again.
    auto taken = [this](const std::string& n) {
        if (StoreNameInUse(n))
            return true;
        if (StoreFileSize(n) < 0)
            return false;
        return !m_soundDlg || !m_soundDlg->Recorder().Made(StoredPath(n));
    };
    const std::string file = AttachmentStoreName(name + std::string(suffix), taken);
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string bare = file.substr(0, file.size() - suffix.size());
    return StorePath(file) && StorePath(bare) ? bare : std::string();
}

void CSession::OnSoundRecorded() {
    if (!m_soundDlg)
        return;
    CSoundRecorder& recorder = m_soundDlg->Recorder();
    if (m_soundDialogMode == SOUND_DIALOG_CHAT) {
        const std::string wireName = m_userName + "_Sound" + std::to_string(m_soundNumber);
        ++m_soundNumber;
        // The peers hear it under its wire name; here it may have to be stored
        // under another one.
        const std::string name = UnusedSoundName(WireToFsName(wireName));
        const std::string file = name + std::string(kSoundSuffix);
        if (!name.empty())
            recorder.StoreRecording(StoredPath(name));
        const std::int32_t size = name.empty() ? -1 : StoreFileSize(file);
        if (size <= 0) {
            ShowWarning(QStringLiteral("Error Saving Sound"));
        } else {
            m_tempFiles.PushFront(file);
            m_chatSounds.PushFront(name);
            AddSoundToDialog(name);
            SetStatus(QStringLiteral("Uploading Sound..."));
            SendFrame(OP_SOUND, std::to_string(size) + "\n" + wireName + "\n");
            // Told as sent only once its last byte has left.
            auto sent = [this, name](BodySend result) {
                SetProgressRange(0, 1);
                if (result != BodySend::Whole) {
                    AppendTransferEvent({{QStringLiteral("The sound could not be sent: %1.")
                                          .arg(result == BodySend::Inexact
                                                   ? QStringLiteral("it changed while it was being sent")
                                                   : SendCutReason()),
                                      QString()}});
                    if (result == BodySend::Inexact)
                        SetStatus(QStringLiteral("Ready"));
                    return;
                }
                SetStatus(QStringLiteral("Finished Uploading Sound"));
                AppendChatEvent({{QStringLiteral("You sent a sound.  "), QString()},
                                 {QStringLiteral("Play again"), QStringLiteral("vestrel-sound:") +
                                                                    QString::fromStdString(name)}});
                SetStatus(QStringLiteral("Ready"));
            };
            if (SendFileBody(size, file, sent) != 0)
                return;
        }
        SetProgressRange(0, 1);
        SetStatus(QStringLiteral("Ready"));
        return;
    }

    // A draft's sound is named by the user; the name must make a store file.
    QString typed;
    std::string name;
    for (;;) {
        if (!AskText(QStringLiteral("What would you like to name this sound attachment? The "
                                    "name should not contain spaces."),
                     typed)) {
            // A recording that is not named replaces the same files each time.
            recorder.StoreRecording(StoredPath("throwaway"));
            m_tempFiles.PushFront("throwaway.au.gsm");
            return;
        }
        // The draft may have been given up while the question was open.
        if (!m_soundDlg->Exists())
            return;
        typed.replace(QLatin1Char(' '), QLatin1Char('_'));
        // What is stored is what the name becomes on the wire.
        name = WireToFsName(ToWire(typed));
        if (StorePath(name + std::string(kSoundSuffix)) && StorePath(name)) {
            name = UnusedSoundName(name);
            if (!name.empty())
                break;
        }
        ShowWarning(QStringLiteral("That name cannot be used for a sound. Please choose another."));
    }
    const std::string file = name + std::string(kSoundSuffix);
    if (!recorder.StoreRecording(StoredPath(name)) || StoreFileSize(file) <= 0) {
        // Nothing usable was recorded: the draft does not get an empty attachment.
        ShowWarning(QStringLiteral("Error Saving Sound"));
    } else {
        m_tempFiles.PushFront(file);
        m_draftAttachments.PushFront(name);
        AddSoundToDialog(name);
        AddDraftListEntry(ATTACH_SOUND, QString::fromStdString(name));
    }
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
}

void CSession::OnSound(const WireMessage& frame) {
    FieldReader fields(frame.text);
    const std::int32_t size = fields.ReadInt();
    const std::optional<std::string_view> wireName = fields.ReadField();
    std::string name = wireName ? WireToFsName(*wireName) : std::string();
    // A name that would leave the store, or none at all, stores and plays
    // nothing; its body still comes off the connection.
    if (!wireName || !StorePath(name) || !StorePath(name + std::string(kSoundSuffix))) {
        DrainBody(size);
        return;
    }
    if (size > kMaxSoundBytes) {
        // Said once the body is off the connection, so keepalives behind it
        // are answered while the warning is up.
        DrainBody(size, [this](BodyEnd how) {
            if (how != BodyEnd::Cut)
                ShowWarningLater(QStringLiteral("The sound is too long to be played."));
        });
        return;
    }
    // A new sound never replaces a store file (an attachment of the same
    // name, a sound still listed).
    if (size > 0) {
        name = UnusedSoundName(name);
        if (name.empty()) {
            DrainBody(size);
            return;
        }
    }
    const std::string file = name + std::string(kSoundSuffix);
    SetStatus(QStringLiteral("Downloading Sound..."));
    const QString from = SenderOf(*wireName);
    auto received = [this, name, file, size, from](BodyEnd how) {
        SetStatus(QStringLiteral("Finished Downloading Sound."));
        SetProgressRange(0, 1);
        SetStatus(QStringLiteral("Ready"));
        if (size > 0 && (how != BodyEnd::Whole || StoreFileSize(file) != size)) {
            // Cut short (the connection ended, the sender stalled), cancelled
            // or not stored: a part of a sound is not offered as the sound.
            DeleteStoreFile(file);
            if (how == BodyEnd::Cut)
                AppendTransferEvent({{QStringLiteral("A sound could not be received: %1.")
                                      .arg(ReceiveCutReason()),
                                  QString()}});
            if (how == BodyEnd::Unstored) {
                const QString lost =
                    QStringLiteral("A sound could not be received: %1.").arg(ReceiveStoreReason());
                AppendTransferEvent({{lost, QString()}});
                SetStatus(lost);
            }
            return;
        }
        // Without a body, an earlier sound of this chat is played again (never
        // another store file: its playback would write beside it); with no such
        // sound there is nothing to play.
        if (size <= 0 && (!m_chatSounds.Contains(name) || StoreFileSize(file) <= 0))
            return;
        m_tempFiles.PushFront(file);
        PlayStoredSound(name);
        if (m_soundDialogMode != SOUND_DIALOG_CLOSED)
            AddSoundToDialog(name);
        m_chatSounds.PushFront(name);
        AppendChatEvent({{from.isEmpty() ? QStringLiteral("A sound arrived.  ")
                                         : QStringLiteral("%1 sent a sound.  ").arg(from),
                          QString()},
                         {QStringLiteral("Play again"), QStringLiteral("vestrel-sound:") +
                                                            QString::fromStdString(name)}});
        AlertArrival(Arrival::Sound, from);
    };
    if (size > 0)
        ReceiveFileBody(size, file, received);
    else
        received(BodyEnd::Whole);
}
