// Turn, question and held-frame bookkeeping of the frame reader.
#include "net/FrameHold.h"

#include "messages/MessageFormat.h"
#include "net/Opcodes.h"

#include <algorithm>
#include <limits>

bool AnnouncesBody(std::uint8_t opcode) {
    switch (opcode) {
    case OP_READ_MESSAGE:
    case OP_WB_IMAGE:
    case OP_SOUND:
    case OP_FILE:
    case OP_TP_CONTENTS:
        return true;
    default:
        return false;
    }
}

void CFrameHold::BeginTurn(unsigned generation, int loopLevel) {
    m_turnGeneration = generation;
    m_turnQuestions = m_questions;
    m_turnLoopLevel = loopLevel;
    ++m_turnSerial;
    m_deferredRead = false;
    m_inTurn = true;
}

namespace {
// The size a file, sound, picture or TextPad text announces in its first
// field, as its handler reads it; 0 for every other frame.
std::int64_t AnnouncedBody(const WireMessage& frame) {
    if (!AnnouncesBody(frame.opcode) || frame.opcode == OP_READ_MESSAGE)
        return 0;
    return std::max<std::int32_t>(0, FieldReader(frame.text).ReadInt());
}
} // namespace

void CFrameHold::BeginFrame(const WireMessage& frame) {
    m_bodyLeft = AnnouncedBody(frame);
    m_bodyOpenEnded = frame.opcode == OP_READ_MESSAGE;
    m_clockRunning = false;
}

void CFrameHold::EndFrame() {
    m_bodyLeft = 0;
    m_bodyOpenEnded = false;
    m_clockRunning = false;
}

void CFrameHold::BodyBytesTaken(std::size_t n) {
    m_bodyLeft -= std::min<std::int64_t>(m_bodyLeft, static_cast<std::int64_t>(n));
}

void CFrameHold::BodyEnded() {
    m_bodyLeft = 0;
    m_bodyOpenEnded = false;
}

namespace {
std::int64_t SpanBytes(int limitMs) {
    return std::max<std::int64_t>(1, kMinBodyRate * limitMs / 1000);
}
} // namespace

CFrameHold::Clock::time_point CFrameHold::ReadDeadline(Clock::time_point now, int limitMs) {
    if (!m_clockRunning) {
        m_clockRunning = true;
        m_spanStart = now;
        m_spanBytes = 0;
    }
    return m_spanStart + std::chrono::milliseconds(limitMs);
}

void CFrameHold::CountRead(std::size_t n, Clock::time_point now, int limitMs) {
    m_spanBytes += static_cast<std::int64_t>(n);
    if (m_spanBytes >= SpanBytes(limitMs)) {
        m_spanStart = now;
        m_spanBytes = 0;
    }
}

bool CFrameHold::OpenQuestion() {
    ++m_questions;
    return m_inTurn && m_questions == m_turnQuestions + 1;
}

void CFrameHold::CloseQuestion() {
    --m_questions;
    // The time the user took to answer is not the server's.
    m_clockRunning = false;
}

bool CFrameHold::InHandlersQuestion(int loopLevel) const {
    return m_questions > m_turnQuestions || loopLevel > m_turnLoopLevel;
}

bool CFrameHold::ConnectionGone(unsigned generation, int loopLevel) const {
    return m_inTurn && !InHandlersQuestion(loopLevel) && generation != m_turnGeneration;
}

bool CFrameHold::ScheduleTurn() {
    if (m_turnScheduled)
        return false;
    m_turnScheduled = true;
    return true;
}

void CFrameHold::SyncConnection(unsigned generation) {
    if (m_heldGeneration == generation)
        return;
    m_held.clear();
    m_heldBytes = 0;
    m_blocked = false;
    m_heldGeneration = generation;
}

void CFrameHold::Hold(FrameDecoder::Result result, WireMessage frame) {
    const bool overflow = result == FrameDecoder::Result::Overflow;
    Held held;
    held.overflow = overflow;
    if (!overflow) {
        held.bodyLeft = AnnouncedBody(frame);
        if (frame.opcode == OP_READ_MESSAGE) {
            const MessageEntry entry = ParseMessageEntry(frame.text);
            held.scanning = true;
            for (std::int32_t n : entry.counts) {
                if (n < 0 || n > kMaxAttachmentCount)
                    m_blocked = true;
                held.scan.attachments += n;
            }
        }
    }
    m_heldBytes += overflow ? kMaxInboundFrame : frame.text.size() + 2;
    held.frame = std::move(frame);
    m_held.push_back(std::move(held));
}

std::int64_t CFrameHold::BodyWanted() const {
    if (m_held.empty() || m_blocked)
        return 0;
    const Held& last = m_held.back();
    if (!last.scanning)
        return last.bodyLeft;
    // Header lines are taken a byte at a time, so nothing past their end is.
    const ReplyScan::Phase p = last.scan.phase;
    return p == ReplyScan::Text || p == ReplyScan::Attachment ? last.bodyLeft : 1;
}

void CFrameHold::HoldBody(const char* data, std::size_t n) {
    Held& last = m_held.back();
    last.body.append(data, n);
    m_heldBytes += n;
    if (!last.scanning) {
        last.bodyLeft -= static_cast<std::int64_t>(n);
        return;
    }
    const ReplyScan::Phase p = last.scan.phase;
    if (p == ReplyScan::Text || p == ReplyScan::Attachment) {
        last.bodyLeft -= static_cast<std::int64_t>(n);
        if (last.bodyLeft == 0)
            ScanPartDone(last);
        return;
    }
    for (std::size_t i = 0; i < n && !m_blocked; ++i)
        m_blocked = !ScanLineByte(last, data[i]);
}

bool CFrameHold::ScanLineByte(Held& held, char c) {
    ReplyScan& s = held.scan;
    if (c != '\n') {
        // The handler's bound for these lines is at least this.
        if (s.line.size() >= kMaxText)
            return false;
        s.line.push_back(c);
        return true;
    }
    std::optional<std::int32_t> number;
    if (s.phase == ReplyScan::LengthLine || s.phase == ReplyScan::SizeLine) {
        number = ParseBoundedNumber(s.line, std::numeric_limits<std::int32_t>::max());
        if (!number)
            return false;
    }
    s.line.clear();
    switch (s.phase) {
    case ReplyScan::LengthLine:
        s.phase = ReplyScan::Text;
        break;
    case ReplyScan::NameLine:
        s.phase = ReplyScan::KindLine;
        return true;
    case ReplyScan::KindLine:
        s.phase = ReplyScan::SizeLine;
        return true;
    default:
        s.phase = ReplyScan::Attachment;
        break;
    }
    held.bodyLeft = *number;
    if (held.bodyLeft == 0)
        ScanPartDone(held);
    return true;
}

// The text or an attachment has come whole: the next attachment's header,
// or the end of the reply.
void CFrameHold::ScanPartDone(Held& held) {
    ReplyScan& s = held.scan;
    if (s.phase == ReplyScan::Attachment)
        --s.attachments;
    if (s.attachments > 0) {
        s.phase = ReplyScan::NameLine;
    } else {
        held.scanning = false;
        held.bodyLeft = 0;
    }
}

FrameDecoder::Result CFrameHold::TakeHeld(WireMessage& out, std::string& body) {
    body.clear();
    if (m_held.empty())
        return FrameDecoder::Result::None;
    Held held = std::move(m_held.front());
    m_held.pop_front();
    m_heldBytes -= held.overflow ? kMaxInboundFrame : held.frame.text.size() + 2 + held.body.size();
    if (m_held.empty())
        m_blocked = false;
    if (held.overflow)
        return FrameDecoder::Result::Overflow;
    out = std::move(held.frame);
    body = std::move(held.body);
    return FrameDecoder::Result::Frame;
}
