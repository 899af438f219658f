#pragma once
// CSound: push-to-talk sounds' controller. Built from the session core, it
// owns the chat's sounds, the Record Sound window's mode and the numbering of
// the chat's recordings; it drives the window object (owned by the
// application) through its named methods and takes its signals, takes a
// recording to the chat or the draft, and handles OP_SOUND in both
// directions (the opcode catalogue's row points at OnSound). The core tells
// it when the chat's display is cleared; what it needs of the stored
// messages' draft comes through the two hooks below.
#include "net/WireProtocol.h"
#include "session/TextList.h"

#include <cstdint>
#include <functional>
#include <string>

class CSessionCore;
class CSoundDlg;

class CSound {
public:
    explicit CSound(CSessionCore& core);
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // The window object, or nullptr; its signals and its recorder's are
    // connected to this controller.
    void SetDialog(CSoundDlg* dlg);

    void OnSound(const WireMessage& frame);
    void OpenForChat();
    // The Record Sound window from a chat (true) or from composing (false).
    void OpenDialog(bool fromChat);
    void CloseDialog();
    bool InMessageMode() const;
    // Plays the store file "<name>.au.gsm" (name as listed, file-system form).
    void PlayStoredSound(const std::string& name);
    // A sound taken out of the draft leaves the window that lists it.
    void RemoveFromDialog(const std::string& name);
    // A sound of the chat of that name is listed.
    bool ListsChatSound(const std::string& name) const { return m_chatSounds.Contains(name); }

    // From the stored messages (set by the session that creates the
    // controller): the draft's sounds, listed by the window in message mode,
    // and where a named recording goes to join the draft.
    std::function<const TextList&()> draftSounds;
    std::function<void(const std::string& name)> addDraftSound;

    // --- State (read and set directly by the tests) ---
    std::int32_t m_soundNumber = 0;
    std::int32_t m_soundDialogMode = 0; // SOUND_DIALOG_* (sound/SoundModes.h)
    TextList m_chatSounds;

private:
    // The release of the push-to-talk button: the recording goes to the chat
    // or, named by the user, to the draft.
    void OnRecorded();
    void RecordedForChat();
    void RecordedForDraft();
    void AddToDialog(const std::string& name);
    // The name a sound is stored under (see Sound.cpp).
    std::string UnusedSoundName(const std::string& name) const;
    // The end of a chat: its sounds' store files go, the numbering starts
    // again and the window closes when it belongs to the chat.
    void OnChatCleared();

    CSessionCore& m_core;
    CSoundDlg* m_dlg = nullptr;
};
