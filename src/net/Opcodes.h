/*
 * Keeps the protocol's opcode numbers in a macro that takes two other macros and applies one of
 * them to each row, IN or OUT. Code that needs something per opcode defines its own pair, expands
 * the list and undefines the pair again. The enum below is made this way, and so is the 256-entry
 * table in Opcodes.cpp that OpcodeName and IsInboundOpcode read. A handler is only a token in its
 * row, so this header needs no declaration of CSession; the name matters only where a macro uses
 * it. A new row therefore reaches the enum and the table together, without a second edit to
 * either.
 */
#pragma once
// The opcode catalogue: the one list of every opcode with its name and, for
// the opcodes the client receives, the CSession handler. The enum, the
// dispatcher and the "unlisted opcode" rule are all generated from it.
//
// IN(value, name, handler): the client receives and handles the frame (it may
//                           also send it).
// OUT(value, name):         the client only sends it; on receipt it is unlisted.
#define VESTREL_OPCODES(IN, OUT)                                                                   \
    IN(1, OP_CLASS_LIST, OnClassList)                                                              \
    IN(2, OP_CLASS_ENTRY, OnClassEntry)                                                            \
    IN(3, OP_LOGGED_OUT, OnLoggedOut)                                                              \
    OUT(10, OP_LOGIN)                                                                              \
    IN(11, OP_LOGIN_FAILED, OnLoginFailed)                                                         \
    OUT(14, OP_LOGOUT)                                                                             \
    IN(20, OP_DIRECTORY_RESET, OnDirectoryReset)                                                   \
    IN(23, OP_DIRECTORY_REMOVE, OnDirectoryRemove)                                                 \
    IN(24, OP_DIRECTORY_UPDATE, OnDirectoryUpdate)                                                 \
    IN(25, OP_DIRECTORY_ADD, OnDirectoryAdd)                                                       \
    IN(30, OP_MESSAGE_LIST, OnMessageList)                                                         \
    IN(31, OP_MESSAGE_ENTRY, OnMessageEntry)                                                       \
    IN(32, OP_MESSAGE_LIST_END, OnMessageListEnd)                                                  \
    IN(33, OP_READ_MESSAGE, OnReadMessageReply)                                                    \
    OUT(34, OP_SEND_MESSAGE)                                                                       \
    OUT(35, OP_DELETE_MESSAGE)                                                                     \
    OUT(50, OP_CREATE_GROUP)                                                                       \
    IN(52, OP_GROUP_ACCEPT, OnGroupAccept)                                                         \
    IN(53, OP_GROUP_REFUSE, OnGroupRefuse)                                                         \
    IN(54, OP_LEADERSHIP, OnLeadership)                                                            \
    IN(55, OP_GROUP_REQUEST, OnGroupRequest)                                                       \
    IN(60, OP_CHAT_REQUEST, OnChatRequest)                                                         \
    IN(61, OP_CHAT_ACCEPT, OnChatAccept)                                                           \
    IN(62, OP_CHAT_REFUSE, OnChatRefuse)                                                           \
    IN(63, OP_DISCONNECT, OnDisconnect)                                                            \
    IN(70, OP_MEMBER_LIST, OnMemberList)                                                           \
    IN(71, OP_MEMBER_ENTRY, OnMemberEntry)                                                         \
    IN(72, OP_LOGIN_DONE, OnLoginDone)                                                             \
    IN(81, OP_URL_LIST, OnUrlList)                                                                 \
    IN(82, OP_URL_ENTRY, OnUrlEntry)                                                               \
    IN(83, OP_URL_LIST_END, OnUrlListEnd)                                                          \
    IN(99, OP_WB_BLANK, OnWbBlank)                                                                 \
    IN(100, OP_WB_TEXT, OnWbText)                                                                  \
    IN(101, OP_CHAT_TEXT, OnChatText)                                                              \
    IN(103, OP_WB_IMAGE, OnWbImage)                                                                \
    IN(104, OP_WB_LINE, OnWbLine)                                                                  \
    IN(105, OP_WB_RECT, OnWbRect)                                                                  \
    IN(106, OP_WB_FILLED_RECT, OnWbFilledRect)                                                     \
    IN(107, OP_WB_ELLIPSE, OnWbEllipse)                                                            \
    IN(108, OP_WB_FILLED_ELLIPSE, OnWbFilledEllipse)                                               \
    IN(110, OP_WB_CLOSE, OnWbClose)                                                                \
    IN(111, OP_SOUND, OnSound)                                                                     \
    IN(112, OP_FILE, OnFile)                                                                       \
    IN(113, OP_SHOW_URL, OnShowUrl)                                                                \
    IN(120, OP_TP_OPEN, OnTpOpen)                                                                  \
    IN(121, OP_TP_OPEN2, OnTpOpen2)                                                                \
    IN(123, OP_TP_CHAR, OnTpChar)                                                                  \
    IN(124, OP_TP_CARET, OnTpCaret)                                                                \
    IN(125, OP_TP_CLOSE, OnTpClose)                                                                \
    IN(127, OP_TP_CONTENTS, OnTpContents)                                                          \
    OUT(128, OP_TP_RELEASE)                                                                        \
    IN(129, OP_TP_SELECTION, OnTpSelection)                                                        \
    OUT(130, OP_TP_REQUEST)                                                                        \
    IN(131, OP_TP_CONTROLLER, OnTpController)                                                      \
    IN(132, OP_TP_QUEUE_BEGIN, OnTpQueueBegin)                                                     \
    IN(133, OP_TP_QUEUE_ENTRY, OnTpQueueEntry)                                                     \
    IN(134, OP_TP_QUEUE_END, OnTpQueueEnd)                                                         \
    OUT(135, OP_TP_TAKE)                                                                           \
    IN(201, OP_PING, OnPing)

#include <cstdint>

// The fixed one-byte type matches the opcode parameter of SendFrame and of the two look-ups, and
// the enum is unscoped, so OP_PING can be passed to them without a cast. A row with a value above
// 255 does not compile. Two rows with the same value are accepted here, since enumerators may
// share one, but in the look-up table the later row would overwrite the earlier, so values must
// stay unique. The numbers have gaps, for example 4 to 9: a received byte may match no enumerator,
// and OpcodeName then gives nullptr.
enum Opcode : std::uint8_t {
// Takes three arguments because IN rows have three, and drops the handler: IN(201, OP_PING,
// OnPing) becomes "OP_PING = 201,". The comma belongs to the helper because the rows of the list
// are separated by spaces alone.
#define VESTREL_OPCODE_ENUM_IN(v, name, handler) name = v,
// Gives the same result for the two-argument rows: OUT(10, OP_LOGIN) becomes "OP_LOGIN = 10,". The
// direction is lost at this point, so an enumerator does not tell whether the client handles it on
// receipt; IsInboundOpcode does, from the table.
#define VESTREL_OPCODE_ENUM_OUT(v, name) name = v,
    // The helpers are passed by name, without parentheses, and are expanded only once the list
    // puts a row's arguments after them. The last row leaves a comma before the closing brace,
    // which an enum allows, so no row needs special treatment and new ones can go anywhere in the
    // list. Both helpers must be defined before this line and can go straight after it.
    VESTREL_OPCODES(VESTREL_OPCODE_ENUM_IN, VESTREL_OPCODE_ENUM_OUT)
#undef VESTREL_OPCODE_ENUM_IN
#undef VESTREL_OPCODE_ENUM_OUT
};

// The name of an opcode ("OP_CHAT_TEXT"), or nullptr for a value not in the list.
const char* OpcodeName(std::uint8_t opcode);
// True for the opcodes the client handles on receipt.
bool IsInboundOpcode(std::uint8_t opcode);
