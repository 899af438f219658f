/*
 * Splits a frame's text into fields, checks names for the store, and sorts opcodes into kinds by
 * fixed lists. No state is kept between calls. An opcode on no list gets false from every kind
 * test.
 */
#include "server/FrameRules.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"

std::vector<std::string> Fields(const std::string& text) {
    FieldReader r(text);
    std::vector<std::string> out;
    while (auto f = r.ReadField())
        out.emplace_back(*f);
    return out;
}

std::string Field(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string();
}

bool ValidStoreName(const std::string& n) {
    // Dots are refused only as the whole name: "a..b" passes, since no separator can stand beside
    // them.
    if (n.empty() || n.size() > kMaxText || n == "." || n == "..")
        return false;
    // Unsigned, so bytes from 128 up, as in UTF-8 names, pass; as a signed char they would be
    // negative and fall below the space.
    for (unsigned char ch : n)
        if (ch < ' ' || ch == '/' || ch == '\\' || ch == 127)
            return false;
    return true;
}

bool IsBodyFrame(std::uint8_t op) {
    return op == OP_FILE || op == OP_SOUND || op == OP_WB_IMAGE || op == OP_TP_CONTENTS;
}

bool IsRelayFrame(std::uint8_t op) {
    switch (op) {
    case OP_CHAT_TEXT:
    case OP_SHOW_URL:
    case OP_WB_BLANK:
    case OP_WB_TEXT:
    case OP_WB_LINE:
    case OP_WB_RECT:
    case OP_WB_FILLED_RECT:
    case OP_WB_ELLIPSE:
    case OP_WB_FILLED_ELLIPSE:
    case OP_WB_CLOSE:
        return true;
    default:
        return false;
    }
}

bool IsTextPadFrame(std::uint8_t op) {
    switch (op) {
    case OP_TP_OPEN:
    case OP_TP_CLOSE:
    case OP_TP_REQUEST:
    case OP_TP_RELEASE:
    case OP_TP_TAKE:
    case OP_TP_CHAR:
    case OP_TP_CARET:
    case OP_TP_SELECTION:
        return true;
    default:
        return false;
    }
}

bool FansOutToSession(std::uint8_t op) {
    // Built from the three tests, so an opcode added to one of them fans out without a change
    // here.
    return IsTextPadFrame(op) || IsRelayFrame(op) || IsBodyFrame(op);
}

bool IsClassWide(std::uint8_t op) {
    switch (op) {
    case OP_CREATE_GROUP:
    case OP_DISCONNECT:
    case OP_CHAT_REQUEST:
    case OP_CHAT_ACCEPT:
    case OP_CHAT_REFUSE:
    case OP_GROUP_REQUEST:
    case OP_GROUP_ACCEPT:
    case OP_GROUP_REFUSE:
    case OP_LEADERSHIP:
    case OP_LOGIN:
    case OP_SEND_MESSAGE:
    case OP_READ_MESSAGE:
    case OP_DELETE_MESSAGE:
        return true;
    default:
        return false;
    }
}
