#pragma once
// CTextPad: the shared TextPad's controller. Built from the session core, it
// owns the TextPad's state (open or not, the control token, the waiting
// list, the holder's name) and its window object's wiring; the opcode
// catalogue's TextPad rows point at its handlers. The core tells it when the
// chat ends and when the leadership changes.
#include "net/WireProtocol.h"

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class CSessionCore;
class CTextPadDlg;

class CTextPad {
public:
    explicit CTextPad(CSessionCore& core);
    CTextPad(const CTextPad&) = delete;
    CTextPad& operator=(const CTextPad&) = delete;

    // The window object (owned by the application for the run), or null; its
    // signals are connected to the members below.
    void SetDialog(CTextPadDlg* dlg);
    CTextPadDlg* Dialog() const { return m_dlg; }

    // --- Frames ---
    void OnTpOpen(const WireMessage& frame);
    void OnTpOpen2(const WireMessage& frame);
    void OnTpChar(const WireMessage& frame);
    void OnTpCaret(const WireMessage& frame);
    void OnTpClose(const WireMessage& frame);
    void OnTpContents(const WireMessage& frame);
    void OnTpSelection(const WireMessage& frame);
    void OnTpController(const WireMessage& frame);
    void OnTpQueueBegin(const WireMessage& frame);
    void OnTpQueueEntry(const WireMessage& frame);
    void OnTpQueueEnd(const WireMessage& frame);

    // --- What the user does ---
    // The chat page's TextPad button: opens it for everyone.
    void OpenTextPadForAll();
    void OpenTextPad(bool announce);
    void CloseTextPad(bool announce);
    void ToggleControlRequest();
    void TakeControl();
    void SendTextPadChar(unsigned char c);
    void SendTextPadCaret(std::int32_t position);
    void SendTextPadSelection(std::int32_t start, std::int32_t end);
    // The holder's caret (start == end) or selection, after an arrow key or a click.
    void ReportTextPadSelection(std::int32_t start, std::int32_t end);
    // OP_TP_CONTENTS with its body: the length line, then the text (wire bytes).
    void SendTextPadContents(std::string_view text);
    // The holder's text has changed: the others' copies are brought in step.
    void SendTextPadEdit();
    void ApplyTextPadChar(unsigned char byte);
    void LoadTextPadText(std::string_view text);
    void OpenTextPadFile();
    bool ConvertToTextPadFormat(const std::string& name);
    void SaveTextPad();
    // The save dialog for a text taken when the user chose to save it.
    void SaveTextPadText(const QString& text);

    // --- State ---
    std::int32_t m_open = 0;
    std::int32_t m_inControl = 0;
    std::int32_t m_inControlQueue = 0;
    std::string m_controllerName;
    // What starts the payload of OP_TP_CHAR.
    static constexpr char kCharMarker[4] = {0x1B, 0x2D, 0x41, 0};

private:
    // The end of a chat closes the TextPad here only, without telling the others.
    void OnChatEnded();
    // "Take Control" follows the leadership: enabled for the leader only.
    void FollowLeadership();

    CSessionCore& m_core;
    CTextPadDlg* m_dlg = nullptr;
};
