#pragma once
// CFrameHold: the bookkeeping of handing inbound frames to their handlers.
// Which turn is running and on which connection, how many questions its
// handler has open, the frames held while it waits for an answer, and the
// reads put off until the turn can take them. Pure code: no socket, no
// widget; CSession drives it from src/net/Connect.cpp.
//
// Handlers no longer read bodies (they hand a sink to the session and
// return, see src/messages/BodySink.h), so nothing here follows a running
// handler's own body or times its reads any more. What is left is needed
// because handlers still ask modal questions (a warning, a file dialog)
// that run a nested event loop: while one is up, keepalives must be
// answered and every other frame kept for its turn, in order. A frame that
// announces a body may come in meanwhile, so its body is held with it (and
// a read reply followed through its layout) to find where the next frame
// starts. Once questions are asked without a nested loop, the hold can go.
#include "net/WireProtocol.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

// Frames after which raw body bytes follow on the stream: nothing behind them
// can be taken as a frame before their body has been taken.
bool AnnouncesBody(std::uint8_t opcode);

// The longest attachment name line a read reply's reader takes before it gives
// the reply up (it reports a shorter over-long name and still takes the rest).
inline constexpr std::size_t kMaxHeldNameLine = 4096;

// Where a read reply ends on the stream, followed the way its handler reads
// it: the length line, the text, then each attachment's name, kind and size
// lines and its bytes. Anything its handler gives the reply up for (a count,
// a line or a size it cannot read) leaves the end unknown.
class CReplyLayout {
public:
    enum class State { Reading, Done, Unknown };
    // The reply's frame text (its attachment counts).
    explicit CReplyLayout(std::string_view entryText);
    State Status() const { return m_state; }
    // Bytes that can be taken next without passing the reply's end (header
    // lines a byte at a time); 0 once it is done or unknown.
    std::int64_t Wanted() const;
    // Follows the bytes that come after the frame, in order.
    void Take(const char* data, std::size_t n);

private:
    enum Phase { LengthLine, Text, NameLine, KindLine, SizeLine, Attachment };
    bool LineByte(char c);
    void PartDone();
    State m_state = State::Reading;
    Phase m_phase = LengthLine;
    std::int64_t m_attachments = 0; // still to come
    std::int64_t m_left = 0;        // raw bytes of the text or an attachment still to come
    std::string m_line;
};

class CFrameHold {
public:
    // Bytes of frames and bodies held while a handler's question is open;
    // a server that sends more meanwhile loses the connection.
    static constexpr std::size_t kMaxHeldBytes = 64 << 20;

    // --- The running turn ---
    // A turn hands buffered frames of connection `generation` to their
    // handlers; `loopLevel` is the number of event loops running as it begins.
    void BeginTurn(unsigned generation, int loopLevel);
    void EndTurn() { m_inTurn = false; }
    bool InTurn() const { return m_inTurn; }
    unsigned TurnGeneration() const { return m_turnGeneration; }
    unsigned TurnSerial() const { return m_turnSerial; }
    // --- Questions (every modal dialog counted by CSession::ModalScope) ---
    // True when the question just opened is the first one of the running
    // turn's handler.
    bool OpenQuestion();
    void CloseQuestion();
    // Inside a question (or any event loop) that the running turn's handler
    // opened, given the event loops running now.
    bool InHandlersQuestion(int loopLevel) const;
    // The running handler's connection was closed or replaced while it
    // waited (`generation` is the connection's now), and it is back from its
    // question: what it would send has nowhere to go.
    bool ConnectionGone(unsigned generation, int loopLevel) const;

    // --- Reads put off for the running turn, and the next turn ---
    void DeferRead() { m_deferredRead = true; }
    bool ReadDeferred() const { return m_deferredRead; }
    // False when a turn is already scheduled.
    bool ScheduleTurn();
    void ScheduledTurnRuns() { m_turnScheduled = false; }
    bool TurnScheduled() const { return m_turnScheduled; }

    // --- Frames held while the handler waits ---
    // Drops what was held for an earlier connection than `generation`.
    void SyncConnection(unsigned generation);
    bool HasHeld() const { return !m_held.empty(); }
    std::size_t HeldCount() const { return m_held.size(); }
    // Nothing more can be read ahead: a held read reply has something in
    // it that its handler may give up at (a count, line or size it refuses),
    // so where the reply ends is not known.
    bool HoldingStopped() const { return m_blocked; }
    // More is held than kMaxHeldBytes.
    bool OverBound() const { return m_heldBytes > kMaxHeldBytes; }
    // Holds what the decoder gave (a frame or an overflow), in order. A
    // frame with a body of announced size takes its body bytes next.
    void Hold(FrameDecoder::Result result, WireMessage frame);
    // Body bytes the last held frame still waits for before the next frame
    // (for a read reply, as far as its layout is known so far).
    std::int64_t BodyWanted() const;
    void HoldBody(const char* data, std::size_t n);
    // The oldest held frame (Frame or Overflow) with the body bytes held for
    // it; None when nothing is held.
    FrameDecoder::Result TakeHeld(WireMessage& out, std::string& body);

private:
    struct Held {
        bool overflow = false;
        WireMessage frame;
        std::string body;
        std::int64_t bodyLeft = 0;          // of a body of announced size
        std::optional<CReplyLayout> layout; // of a read reply not yet whole
    };
    bool m_inTurn = false;
    bool m_turnScheduled = false;
    bool m_deferredRead = false;
    unsigned m_turnGeneration = 0;
    unsigned m_turnSerial = 0;
    int m_questions = 0;
    int m_turnQuestions = 0; // questions already open when the running turn began
    int m_turnLoopLevel = 0; // event loops running when it began
    std::deque<Held> m_held;
    std::size_t m_heldBytes = 0;
    unsigned m_heldGeneration = 0;
    bool m_blocked = false;
};
