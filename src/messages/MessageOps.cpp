// Stored messages: the list, reading, deleting and composing.
#include "session/CSession.h"

#include <cctype>

void CSession::OnMessageList(const WireMessage&) {}
void CSession::OnMessageEntry(const WireMessage&) {}
void CSession::OnMessageListEnd(const WireMessage&) {}
void CSession::ReadSelectedMessage(int) {}
void CSession::DeleteSelectedMessage(int) {}
void CSession::BeginCompose() {}

namespace {
// Reads one raw line (up to its newline) from the connection; false when a
// receive fails.
bool ReadRawLine(CSession& s, std::string& line) {
    line.clear();
    for (char c;;) {
        if (s.ReceiveRaw(&c, 1) < 0)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
}

// "subject~W_S_F_": the attachment counts the sending client put into the subject.
bool SubjectCounts(const std::string& subject, std::int32_t counts[3]) {
    std::size_t tilde = subject.rfind('~');
    if (tilde == std::string::npos)
        return false;
    std::size_t pos = tilde + 1;
    for (int i = 0; i < 3; ++i) {
        std::size_t underscore = subject.find('_', pos);
        if (underscore == std::string::npos)
            return false;
        counts[i] = LenientInt(std::string_view(subject).substr(pos, underscore - pos));
        pos = underscore + 1;
    }
    return true;
}
} // namespace

// The reply's body and attachments are taken off the connection so the stream
// stays in step; the message window that shows them comes later.
void CSession::OnReadMessageReply(const WireMessage& frame) {
    FieldReader fields(frame.text);
    std::string field[9];
    for (auto& f : field)
        fields.ReadField(f);
    std::int32_t counts[3] = {LenientInt(field[6]), LenientInt(field[7]), LenientInt(field[8])};
    SubjectCounts(field[3], counts);

    std::string line;
    if (!ReadRawLine(*this, line))
        return;
    DrainBody(LenientInt(line));
    for (std::int32_t kind = 0; kind < 3; ++kind) {
        for (std::int32_t i = 0; i < counts[kind]; ++i) {
            std::string name, type, size;
            if (!ReadRawLine(*this, name) || !ReadRawLine(*this, type) || !ReadRawLine(*this, size))
                return;
            DrainBody(LenientInt(size));
        }
    }
}

bool CSession::AddDraftListEntry(AttachmentKind, const QString&) { return false; }
bool CSession::RemoveDraftListEntry(AttachmentKind, const QString&) { return false; }
bool CSession::ComposeWindowOpen() const { return false; }
