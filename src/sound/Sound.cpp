// The sound controller: the Record Sound window's operations, the recording's
// way to the chat or the draft, OP_SOUND in both directions and playback.
#include "sound/Sound.h"

#include "messages/MessageFormat.h"
#include "net/Opcodes.h"
#include "net/WireText.h"
#include "session/SessionCore.h"
#include "sound/SoundDlg.h"
#include "sound/SoundModes.h"
#include "store/TempStore.h"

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

CSound::CSound(CSessionCore& core) : m_core(core) {
    m_core.Hooks().chatCleared.Subscribe([this] { OnChatCleared(); });
    m_core.Hooks().soundReplayRequested.Subscribe(
        [this](const std::string& name) { PlayStoredSound(name); });
}

void CSound::SetDialog(CSoundDlg* dlg) {
    // Every connection below has the window object as its context.
    if (m_dlg) {
        QObject::disconnect(m_dlg, nullptr, m_dlg, nullptr);
        QObject::disconnect(&m_dlg->Recorder(), nullptr, m_dlg, nullptr);
    }
    m_dlg = dlg;
    if (!dlg)
        return;
    QObject::connect(dlg, &CSoundDlg::closeRequested, dlg, [this] { CloseDialog(); });
    QObject::connect(dlg, &CSoundDlg::recorded, dlg, [this] { OnRecorded(); });
    QObject::connect(dlg, &CSoundDlg::heldTooShort, dlg, [this] {
        m_core.ShowWarning(QStringLiteral(
            "Hold down the button while you speak, and release it when you have finished."));
    });
    QObject::connect(dlg, &CSoundDlg::playRequested, dlg,
                     [this](const std::string& name) { PlayStoredSound(name); });
    CSoundRecorder* recorder = &dlg->Recorder();
    QObject::connect(recorder, &CSoundRecorder::warning, dlg,
                     [this](const QString& text) { m_core.ShowWarning(text); });
    QObject::connect(recorder, &CSoundRecorder::warningLater, dlg,
                     [this](const QString& text) { m_core.ShowWarningLater(text); });
    QObject::connect(recorder, &CSoundRecorder::infoLater, dlg,
                     [this](const QString& text) { m_core.ShowInfoLater(text); });
}

void CSound::OpenForChat() {
    OpenDialog(true);
}

void CSound::OpenDialog(bool fromChat) {
    if (m_soundDialogMode != SOUND_DIALOG_CLOSED) {
        m_core.ShowInfo(QStringLiteral(
            "The Sound Recording dialog box is already open. You cannot open another one."));
        return;
    }
    if (!m_dlg)
        return;
    if (m_dlg->Exists()) {
        m_dlg->ClearList();
        m_dlg->Focus();
    } else {
        m_dlg->Open(m_core.OwnerWindow());
    }
    if (fromChat) {
        for (const std::string& name : m_chatSounds)
            m_dlg->AddSound(name);
    } else if (draftSounds) {
        for (const std::string& name : draftSounds())
            m_dlg->AddSound(name);
    }
    m_soundDialogMode = fromChat ? SOUND_DIALOG_CHAT : SOUND_DIALOG_MESSAGE;
}

void CSound::CloseDialog() {
    m_soundDialogMode = SOUND_DIALOG_CLOSED;
    if (m_dlg)
        m_dlg->Close();
}

bool CSound::InMessageMode() const {
    return m_soundDialogMode == SOUND_DIALOG_MESSAGE;
}

void CSound::AddToDialog(const std::string& name) {
    if (m_dlg)
        m_dlg->AddSound(name);
}

void CSound::RemoveFromDialog(const std::string& name) {
    if (m_dlg && m_soundDialogMode == SOUND_DIALOG_MESSAGE)
        m_dlg->RemoveSound(name);
}

void CSound::PlayStoredSound(const std::string& name) {
    if (m_dlg)
        m_dlg->Recorder().Play(StoredPath(name));
}

// Every sound gets a store name of its own: its files ("<n>.au.gsm" and the
// playback files "<n>.au", "<n>.wav") replace no file in the store and no name
// still listed (a draft's or an open message's attachment, a chat's sound),
// nor "throwaway", which unnamed recordings overwrite. Otherwise a number is
// added ("my_note(2)"). Empty when no such name fits in the store.
std::string CSound::UnusedSoundName(const std::string& name) const {
    const std::string_view suffix = kSoundSuffix;
    // The player's own leftovers (the playback files of a sound that has
    // gone with its chat) may be made again.
    auto taken = [this](const std::string& n) {
        if (m_core.StoreNameTaken(n))
            return true;
        if (StoreFileSize(n) < 0)
            return false;
        return !m_dlg || !m_dlg->Recorder().Made(StoredPath(n));
    };
    const std::string file = AttachmentStoreName(name + std::string(suffix), taken);
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string bare = file.substr(0, file.size() - suffix.size());
    return StorePath(file) && StorePath(bare) ? bare : std::string();
}

void CSound::OnRecorded() {
    if (!m_dlg)
        return;
    if (m_soundDialogMode == SOUND_DIALOG_CHAT)
        RecordedForChat();
    else
        RecordedForDraft();
}

void CSound::RecordedForChat() {
    CSoundRecorder& recorder = m_dlg->Recorder();
    const std::string wireName = m_core.m_userName + "_Sound" + std::to_string(m_soundNumber);
    ++m_soundNumber;
    // The peers hear it under its wire name; here it may have to be stored
    // under another one.
    const std::string name = UnusedSoundName(WireToFsName(wireName));
    const std::string file = name + std::string(kSoundSuffix);
    if (!name.empty())
        recorder.StoreRecording(StoredPath(name));
    // Announced and sent from one descriptor.
    StoreFileReader stored = name.empty() ? StoreFileReader() : StoreFileReader(file);
    const std::int32_t size = stored.Size();
    if (size <= 0) {
        m_core.ShowWarning(QStringLiteral("Error Saving Sound"));
    } else {
        m_core.m_tempFiles.PushFront(file);
        m_chatSounds.PushFront(name);
        AddToDialog(name);
        m_core.ShowStatus(QStringLiteral("Uploading Sound..."));
        m_core.SendFrame(OP_SOUND, std::to_string(size) + "\n" + wireName + "\n");
        // Told as sent only once its last byte has left.
        auto sent = [this, name](BodySend result, const QString& why) {
            m_core.ResetProgress();
            if (result != BodySend::Whole) {
                m_core.AddTransferOutcome(
                    {{QStringLiteral("The sound could not be sent: %1.")
                          .arg(result == BodySend::Inexact
                                   ? QStringLiteral("it changed while it was being sent")
                                   : why),
                      QString()}});
                if (result == BodySend::Inexact)
                    m_core.ShowStatus(QStringLiteral("Ready"));
                return;
            }
            m_core.ShowStatus(QStringLiteral("Finished Uploading Sound"));
            m_core.AddChatEventPieces(
                {{QStringLiteral("You sent a sound.  "), QString()},
                 {QStringLiteral("Play again"),
                  QStringLiteral("vestrel-sound:") + QString::fromStdString(name)}});
            m_core.ShowStatus(QStringLiteral("Ready"));
        };
        if (m_core.SendStoreFile(std::move(stored), sent))
            return;
    }
    m_core.ResetProgress();
    m_core.ShowStatus(QStringLiteral("Ready"));
}

// A draft's sound is named by the user; the name must make a store file.
void CSound::RecordedForDraft() {
    CSoundRecorder& recorder = m_dlg->Recorder();
    QString typed;
    std::string name;
    for (;;) {
        if (!m_core.AskText(QStringLiteral("What would you like to name this sound attachment? "
                                           "The name should not contain spaces."),
                            typed)) {
            // A recording that is not named replaces the same files each time.
            recorder.StoreRecording(StoredPath("throwaway"));
            m_core.m_tempFiles.PushFront("throwaway.au.gsm");
            return;
        }
        // The draft may have been given up while the question was open.
        if (!m_dlg || !m_dlg->Exists())
            return;
        typed.replace(QLatin1Char(' '), QLatin1Char('_'));
        // What is stored is what the name becomes on the wire.
        name = WireToFsName(ToWire(typed));
        if (StorePath(name + std::string(kSoundSuffix)) && StorePath(name)) {
            name = UnusedSoundName(name);
            if (!name.empty())
                break;
        }
        m_core.ShowWarning(
            QStringLiteral("That name cannot be used for a sound. Please choose another."));
    }
    const std::string file = name + std::string(kSoundSuffix);
    if (!recorder.StoreRecording(StoredPath(name)) || StoreFileSize(file) <= 0) {
        // Nothing usable was recorded: the draft does not get an empty attachment.
        m_core.ShowWarning(QStringLiteral("Error Saving Sound"));
    } else {
        m_core.m_tempFiles.PushFront(file);
        AddToDialog(name);
        if (addDraftSound)
            addDraftSound(name);
    }
    m_core.ResetProgress();
    m_core.ShowStatus(QStringLiteral("Ready"));
}

void CSound::OnChatCleared() {
    std::string sound;
    while (m_chatSounds.PopLast(sound)) {
        const std::string file = sound + std::string(kSoundSuffix);
        if (m_core.m_tempFiles.RemoveText(file))
            DeleteStoreFile(file);
        else
            m_core.ShowWarningLater(QStringLiteral("Error deleting sound file."));
    }
    m_soundNumber = 0;
    if (m_soundDialogMode == SOUND_DIALOG_CHAT) {
        if (m_dlg)
            m_dlg->Close();
        m_soundDialogMode = SOUND_DIALOG_CLOSED;
    }
}

void CSound::OnSound(const WireMessage& frame) {
    FieldReader fields(frame.text);
    const std::int32_t size = fields.ReadInt();
    const std::optional<std::string_view> wireName = fields.ReadField();
    std::string name = wireName ? WireToFsName(*wireName) : std::string();
    // A name that would leave the store, or none at all, stores and plays
    // nothing; its body still comes off the connection.
    if (!wireName || !StorePath(name) || !StorePath(name + std::string(kSoundSuffix))) {
        m_core.DropBody(size);
        return;
    }
    if (size > kMaxSoundBytes) {
        // Said once the body is off the connection, so keepalives behind it
        // are answered while the warning is up.
        m_core.DropBody(size, [this](BodyEnd how) {
            if (how != BodyEnd::Cut)
                m_core.ShowWarningLater(QStringLiteral("The sound is too long to be played."));
        });
        return;
    }
    // A new sound never replaces a store file (an attachment of the same
    // name, a sound still listed).
    if (size > 0) {
        name = UnusedSoundName(name);
        if (name.empty()) {
            m_core.DropBody(size);
            return;
        }
    }
    const std::string file = name + std::string(kSoundSuffix);
    m_core.ShowStatus(QStringLiteral("Downloading Sound..."));
    const QString from = SenderOf(*wireName);
    auto received = [this, name, file, size, from](BodyEnd how, const QString& why) {
        m_core.ShowStatus(QStringLiteral("Finished Downloading Sound."));
        m_core.ResetProgress();
        m_core.ShowStatus(QStringLiteral("Ready"));
        if (size > 0 && (how != BodyEnd::Whole || StoreFileSize(file) != size)) {
            // Cut short (the connection ended, the sender stalled), cancelled
            // or not stored: a part of a sound is not offered as the sound.
            DeleteStoreFile(file);
            if (how == BodyEnd::Cut)
                m_core.AddTransferOutcome(
                    {{QStringLiteral("A sound could not be received: %1.").arg(why), QString()}});
            if (how == BodyEnd::Unstored) {
                const QString lost = QStringLiteral("A sound could not be received: %1.").arg(why);
                m_core.AddTransferOutcome({{lost, QString()}});
                m_core.ShowStatus(lost);
            }
            return;
        }
        // Without a body, an earlier sound of this chat is played again (never
        // another store file: its playback would write beside it); with no such
        // sound there is nothing to play.
        if (size <= 0 && (!m_chatSounds.Contains(name) || StoreFileSize(file) <= 0))
            return;
        m_core.m_tempFiles.PushFront(file);
        PlayStoredSound(name);
        if (m_soundDialogMode != SOUND_DIALOG_CLOSED)
            AddToDialog(name);
        m_chatSounds.PushFront(name);
        m_core.AddChatEventPieces(
            {{from.isEmpty() ? QStringLiteral("A sound arrived.  ")
                             : QStringLiteral("%1 sent a sound.  ").arg(from),
              QString()},
             {QStringLiteral("Play again"),
              QStringLiteral("vestrel-sound:") + QString::fromStdString(name)}});
        m_core.AlertFeatureArrival(Arrival::Sound);
    };
    if (size > 0)
        m_core.TakeStoreFile(size, file, received);
    else
        received(BodyEnd::Whole, QString());
}
