/*
 * Expands one macro list into whatever form its user needs: the user passes two macros, one for
 * received and one for send-only opcodes, and the preprocessor applies them entry by entry. Here
 * the expansion makes the enum; Opcodes.cpp expands the same list into a 256-slot table, which
 * OpcodeName and IsInboundOpcode index with the opcode byte. A new opcode therefore starts as an
 * entry in the list, and adding or removing an IN entry also means changing the count asserted in
 * Opcodes.cpp. A value has to be listed once only and fit in a byte, since it is the table index.
 */
#pragma once
// The opcode catalogue: the one list of every opcode with its name and, for
// the opcodes the client receives, who handles it. The enum, the dispatcher
// and the "unlisted opcode" rule are all generated from it.
//
// IN(value, name, owner, handler): the client receives and handles the frame
//                                  (it may also send it). `owner` names the
//                                  object whose member `handler` is: Session
//                                  (CSession itself) or a feature controller
//                                  (TextPad: CTextPad; Messages: CMessages;
//                                  Whiteboard: CWhiteboard; Sound: CSound); the
//                                  dispatcher maps each owner to its object.
// OUT(value, name):                the client only sends it; on receipt it is
//                                  unlisted.
#define VESTREL_OPCODES(IN, OUT)                                                                   \
    IN(1, OP_CLASS_LIST, Session, OnClassList)                                                     \
    IN(2, OP_CLASS_ENTRY, Session, OnClassEntry)                                                   \
    IN(3, OP_LOGGED_OUT, Session, OnLoggedOut)                                                     \
    OUT(10, OP_LOGIN)                                                                              \
    IN(11, OP_LOGIN_FAILED, Session, OnLoginFailed)                                                \
    OUT(14, OP_LOGOUT)                                                                             \
    IN(20, OP_DIRECTORY_RESET, Session, OnDirectoryReset)                                          \
    IN(23, OP_DIRECTORY_REMOVE, Session, OnDirectoryRemove)                                        \
    IN(24, OP_DIRECTORY_UPDATE, Session, OnDirectoryUpdate)                                        \
    IN(25, OP_DIRECTORY_ADD, Session, OnDirectoryAdd)                                              \
    IN(30, OP_MESSAGE_LIST, Messages, OnMessageList)                                               \
    IN(31, OP_MESSAGE_ENTRY, Messages, OnMessageEntry)                                             \
    IN(32, OP_MESSAGE_LIST_END, Messages, OnMessageListEnd)                                        \
    IN(33, OP_READ_MESSAGE, Messages, OnReadMessageReply)                                          \
    OUT(34, OP_SEND_MESSAGE)                                                                       \
    OUT(35, OP_DELETE_MESSAGE)                                                                     \
    OUT(50, OP_CREATE_GROUP)                                                                       \
    IN(52, OP_GROUP_ACCEPT, Session, OnGroupAccept)                                                \
    IN(53, OP_GROUP_REFUSE, Session, OnGroupRefuse)                                                \
    IN(54, OP_LEADERSHIP, Session, OnLeadership)                                                   \
    IN(55, OP_GROUP_REQUEST, Session, OnGroupRequest)                                              \
    IN(60, OP_CHAT_REQUEST, Session, OnChatRequest)                                                \
    IN(61, OP_CHAT_ACCEPT, Session, OnChatAccept)                                                  \
    IN(62, OP_CHAT_REFUSE, Session, OnChatRefuse)                                                  \
    IN(63, OP_DISCONNECT, Session, OnDisconnect)                                                   \
    IN(70, OP_MEMBER_LIST, Session, OnMemberList)                                                  \
    IN(71, OP_MEMBER_ENTRY, Session, OnMemberEntry)                                                \
    IN(72, OP_LOGIN_DONE, Session, OnLoginDone)                                                    \
    IN(81, OP_URL_LIST, Session, OnUrlList)                                                        \
    IN(82, OP_URL_ENTRY, Session, OnUrlEntry)                                                      \
    IN(83, OP_URL_LIST_END, Session, OnUrlListEnd)                                                 \
    IN(99, OP_WB_BLANK, Whiteboard, OnWbBlank)                                                     \
    IN(100, OP_WB_TEXT, Whiteboard, OnWbText)                                                      \
    IN(101, OP_CHAT_TEXT, Session, OnChatText)                                                     \
    IN(103, OP_WB_IMAGE, Whiteboard, OnWbImage)                                                    \
    IN(104, OP_WB_LINE, Whiteboard, OnWbLine)                                                      \
    IN(105, OP_WB_RECT, Whiteboard, OnWbRect)                                                      \
    IN(106, OP_WB_FILLED_RECT, Whiteboard, OnWbFilledRect)                                         \
    IN(107, OP_WB_ELLIPSE, Whiteboard, OnWbEllipse)                                                \
    IN(108, OP_WB_FILLED_ELLIPSE, Whiteboard, OnWbFilledEllipse)                                   \
    IN(110, OP_WB_CLOSE, Whiteboard, OnWbClose)                                                    \
    IN(111, OP_SOUND, Sound, OnSound)                                                              \
    IN(112, OP_FILE, Session, OnFile)                                                              \
    IN(113, OP_SHOW_URL, Session, OnShowUrl)                                                       \
    IN(120, OP_TP_OPEN, TextPad, OnTpOpen)                                                         \
    IN(121, OP_TP_OPEN2, TextPad, OnTpOpen2)                                                       \
    IN(123, OP_TP_CHAR, TextPad, OnTpChar)                                                         \
    IN(124, OP_TP_CARET, TextPad, OnTpCaret)                                                       \
    IN(125, OP_TP_CLOSE, TextPad, OnTpClose)                                                       \
    IN(127, OP_TP_CONTENTS, TextPad, OnTpContents)                                                 \
    OUT(128, OP_TP_RELEASE)                                                                        \
    IN(129, OP_TP_SELECTION, TextPad, OnTpSelection)                                               \
    OUT(130, OP_TP_REQUEST)                                                                        \
    IN(131, OP_TP_CONTROLLER, TextPad, OnTpController)                                             \
    IN(132, OP_TP_QUEUE_BEGIN, TextPad, OnTpQueueBegin)                                            \
    IN(133, OP_TP_QUEUE_ENTRY, TextPad, OnTpQueueEntry)                                            \
    IN(134, OP_TP_QUEUE_END, TextPad, OnTpQueueEnd)                                                \
    OUT(135, OP_TP_TAKE)                                                                           \
    IN(201, OP_PING, Session, OnPing)

#include <cstdint>

// The fixed one-byte type lets an enumerator go to the functions below without a cast, and the
// compiler refuses a list value above 255. The enum is unscoped, so its names stand free wherever
// this header is included, and two entries with one name do not compile. Two entries with one
// value do compile here; the later one then wins in the table of Opcodes.cpp. A byte from the wire
// may hold a value without an enumerator, such as 200, so a switch over it needs a path for the
// rest.
enum Opcode : std::uint8_t {
// Owner and handler are parameters only because IN entries carry four arguments. The enum drops
// them, so the classes they name need not be declared in this header. IN(101, OP_CHAT_TEXT,
// Session, OnChatText) becomes OP_CHAT_TEXT = 101 with a comma after it.
#define VESTREL_OPCODE_ENUM_IN(v, name, owner, handler) name = v,
// Send-only opcodes become enumerators as well, so both directions share one set of names. OUT(10,
// OP_LOGIN) gives OP_LOGIN = 10. The enum does not keep the direction; IsInboundOpcode has to be
// asked for it.
#define VESTREL_OPCODE_ENUM_OUT(v, name) name = v,
    // Both macros must be defined before this expansion, and they are undefined right after it so
    // that they do not leak into the including files. The comma after the last entry is allowed in
    // an enum. Backslashes join the entries into one logical line, so a // comment behind an entry
    // would swallow the entries below it.
    VESTREL_OPCODES(VESTREL_OPCODE_ENUM_IN, VESTREL_OPCODE_ENUM_OUT)
#undef VESTREL_OPCODE_ENUM_IN
#undef VESTREL_OPCODE_ENUM_OUT
};

// The name of an opcode ("OP_CHAT_TEXT"), or nullptr for a value not in the list.
const char* OpcodeName(std::uint8_t opcode);
// True for the opcodes the client handles on receipt.
bool IsInboundOpcode(std::uint8_t opcode);
