// Turn, question and held-frame bookkeeping of the frame reader.
#include "net/FrameHold.h"

#include "messages/MessageFormat.h"
#include "net/Opcodes.h"

#include <algorithm>
#include <limits>

// Decides when frames may be handed to handlers and keeps frames, with their bodies, that arrive
// while a handler is still busy. BeginTurn records a baseline of questions and loop depth, against
// which later calls tell whether a handler is inside a question. Hold queues a frame, BodyWanted
// and HoldBody collect the bytes behind it, and TakeHeld returns both in order of arrival.
// CReplyLayout follows a message reply byte by byte to find its end, since no single field gives
// its size; if it loses track, holding is blocked.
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
    // A negative size counts as no body, so BodyWanted never asks for a negative amount.
    return std::max<std::int32_t>(0, FieldReader(frame.text).ReadInt());
}
} // namespace

// True just for the outermost question of the running turn. With a baseline of 1 the first call
// makes 2 and returns true; one nested in it makes 3 and returns false. Each call needs its
// CloseQuestion, or later comparisons are off.
bool CFrameHold::OpenQuestion() {
    ++m_questions;
    return m_inTurn && m_questions == m_turnQuestions + 1;
}

void CFrameHold::CloseQuestion() {
    --m_questions;
}

// The loop level also catches an event loop that a handler runs without announcing a question.
bool CFrameHold::InHandlersQuestion(int loopLevel) const {
    return m_questions > m_turnQuestions || loopLevel > m_turnLoopLevel;
}

// Inside a question a changed generation is not reported; the answer turns true once the handler
// is out of it.
bool CFrameHold::ConnectionGone(unsigned generation, int loopLevel) const {
    return m_inTurn && !InHandlersQuestion(loopLevel) && generation != m_turnGeneration;
}

bool CFrameHold::ScheduleTurn() {
    if (m_turnScheduled)
        return false;
    m_turnScheduled = true;
    return true;
}

// Frames of one connection must not reach the handlers of the next, so a change of generation
// empties the queue and lifts the block.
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
            held.layout.emplace(frame.text);
            m_blocked = held.layout->Status() == CReplyLayout::State::Unknown;
        }
    }
    // TakeHeld subtracts the same charge, so both must change together. A text of 10 bytes adds 12
    // here, its body of 100 adds 100 in HoldBody, and 112 come off at the end. The size is read
    // before the frame is moved away.
    m_heldBytes += overflow ? kMaxInboundFrame : frame.text.size() + 2;
    held.frame = std::move(frame);
    m_held.push_back(std::move(held));
}

// Bytes arrive in order, so only the newest held frame can still lack part of its body.
std::int64_t CFrameHold::BodyWanted() const {
    if (m_held.empty() || m_blocked)
        return 0;
    const Held& last = m_held.back();
    return last.layout ? last.layout->Wanted() : last.bodyLeft;
}

// Needs a held frame and at most BodyWanted() bytes; more would swallow the start of the next
// frame.
void CFrameHold::HoldBody(const char* data, std::size_t n) {
    Held& last = m_held.back();
    last.body.append(data, n);
    m_heldBytes += n;
    if (!last.layout) {
        last.bodyLeft -= static_cast<std::int64_t>(n);
        return;
    }
    last.layout->Take(data, n);
    // Once the layout is done it is dropped, and BodyWanted falls back to bodyLeft, which is 0 for
    // a message reply.
    if (last.layout->Status() == CReplyLayout::State::Unknown)
        m_blocked = true;
    else if (last.layout->Status() == CReplyLayout::State::Done)
        last.layout.reset();
}

CReplyLayout::CReplyLayout(std::string_view entryText) {
    // The counts are added up: 2 and 1 mean three attachments to follow. A count out of range
    // makes the end of the reply unknowable.
    for (std::int32_t n : ParseMessageEntry(entryText).counts) {
        if (n < 0 || n > kMaxAttachmentCount)
            m_state = State::Unknown;
        m_attachments += n;
    }
}

std::int64_t CReplyLayout::Wanted() const {
    if (m_state != State::Reading)
        return 0;
    // A header line's length is not known beforehand, so one byte at a time is asked for; the last
    // line may end the reply.
    return m_phase == Text || m_phase == Attachment ? m_left : 1;
}

void CReplyLayout::Take(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && m_state == State::Reading;) {
        if (m_phase == Text || m_phase == Attachment) {
            // Text and attachment bytes are skipped in bulk, up to the end of the part or of the
            // data, because they may contain newlines that mean nothing here.
            const std::int64_t take =
                std::min<std::int64_t>(m_left, static_cast<std::int64_t>(n - i));
            m_left -= take;
            i += static_cast<std::size_t>(take);
            if (m_left == 0)
                PartDone();
        } else if (!LineByte(data[i++])) {
            m_state = State::Unknown;
        }
    }
}

bool CReplyLayout::LineByte(char c) {
    if (c != '\n') {
        // The reader's own bounds: an attachment's name line may run long (the
        // reader still takes the attachment and says why it is not shown);
        // every other line is a number of at most 79 characters.
        if (m_line.size() >= (m_phase == NameLine ? kMaxHeldNameLine : kMaxText))
            return false;
        m_line.push_back(c);
        return true;
    }
    std::optional<std::int32_t> number;
    if (m_phase == LengthLine || m_phase == SizeLine) {
        number = ParseBoundedNumber(m_line, std::numeric_limits<std::int32_t>::max());
        if (!number)
            return false;
    }
    m_line.clear();
    // Name and kind lines are just stepped over. The default case is reached from LengthLine and
    // SizeLine, the two phases in which number was set above.
    switch (m_phase) {
    case NameLine:
        m_phase = KindLine;
        return true;
    case KindLine:
        m_phase = SizeLine;
        return true;
    default:
        m_phase = m_phase == LengthLine ? Text : Attachment;
        break;
    }
    m_left = *number;
    // An empty part has no byte to trigger its end in Take, so it ends here; otherwise Wanted
    // would return 0 with the reply unfinished.
    if (m_left == 0)
        PartDone();
    return true;
}

// The text or an attachment has come whole: the next attachment's header,
// or the end of the reply.
void CReplyLayout::PartDone() {
    // The text is not counted. With two attachments the count is 2 after the text, 1 after the
    // first and 0 after the second, which ends the reply.
    if (m_phase == Attachment)
        --m_attachments;
    if (m_attachments > 0)
        m_phase = NameLine;
    else
        m_state = State::Done;
}

// On None and Overflow, out is left untouched and body is empty. A returned body may be shorter
// than announced if the frame is taken before all of it was held.
FrameDecoder::Result CFrameHold::TakeHeld(WireMessage& out, std::string& body) {
    body.clear();
    if (m_held.empty())
        return FrameDecoder::Result::None;
    Held held = std::move(m_held.front());
    m_held.pop_front();
    m_heldBytes -= held.overflow ? kMaxInboundFrame : held.frame.text.size() + 2 + held.body.size();
    // The block comes from the newest frame, so it may be lifted only when the queue is empty.
    if (m_held.empty())
        m_blocked = false;
    if (held.overflow)
        return FrameDecoder::Result::Overflow;
    out = std::move(held.frame);
    body = std::move(held.body);
    return FrameDecoder::Result::Frame;
}
