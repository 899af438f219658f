#pragma once
// CFrameHold: the bookkeeping of the frame reader's turns. A turn hands the
// buffered frames of one connection to their handlers, one after the other;
// while it runs, reading is held off, so handlers never nest. Pure code: no
// socket, no widget; CSession drives it from src/net/Connect.cpp.
//
// What is left here is what a turn needs with handlers that neither read
// bodies (they hand a sink to the session and return, see
// src/transfer/BodySink.h) nor wait for the user (a frame's questions are
// asked without a nested event loop, CSessionCore::AskYesNoLater and
// ShowWarningLater, and its answer is handled when it comes). So no frame
// is ever held behind a handler any more: the turn only says whether it is
// running, so that a read that comes due while it runs waits for it (and is
// put off to the next turn, DeferRead), and that one turn at a time is
// scheduled. The user's own modal dialogs (opened from buttons) never run
// inside a turn: the frames that come while they are up are handled from
// their event loop, as at any other time.
#include <cstdint>

class CFrameHold {
public:
    // --- The running turn ---
    void BeginTurn() {
        m_deferredRead = false;
        m_inTurn = true;
    }
    void EndTurn() { m_inTurn = false; }
    bool InTurn() const { return m_inTurn; }

    // --- Reads put off for the running turn, and the next turn ---
    void DeferRead() { m_deferredRead = true; }
    bool ReadDeferred() const { return m_deferredRead; }
    // False when a turn is already scheduled.
    bool ScheduleTurn();
    void ScheduledTurnRuns() { m_turnScheduled = false; }
    bool TurnScheduled() const { return m_turnScheduled; }

private:
    bool m_inTurn = false;
    bool m_turnScheduled = false;
    bool m_deferredRead = false;
};
