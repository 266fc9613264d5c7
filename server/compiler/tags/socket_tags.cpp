#include "server/compiler/tags/socket_tags.h"

namespace {

// A slot the parser writes itself: "0" or "1", always compiled; a flag that
// does not compile stops the tag without a message.
constexpr SlotDescriptor flagSlot(int slot, const char* initial) {
    return {slot,        DEFAULT_BARE, initial,     COMPILE_LITERAL,
            WHEN_ALWAYS, nullptr,      REQUIRED_NO, FAIL_SILENT_STOP};
}

// The attribute that holds the socket object or the handle text: compiled
// even when empty, after its "can not be empty" message.
constexpr SlotDescriptor requiredSlot(int slot, const char* word) {
    return {slot, DEFAULT_NONE,       nullptr,    COMPILE_VALUE, WHEN_ALWAYS,
            word, REQUIRED_PARAMETER, FAIL_REPORT};
}

// A number the tag starts with, compiled as written.
constexpr SlotDescriptor numberSlot(int slot, const char* initial, CompileWhen when,
                                    const char* word) {
    return {slot, DEFAULT_BARE, initial, COMPILE_VALUE, when, word, REQUIRED_NO, FAIL_REPORT};
}

// kelsocketopen, names in the order they are tested. Host and DomainName
// ask for a name look-up, IPAddress does not: they share the host slot but
// set the address-kind flag apart.
enum OpenAttribute : int { OPEN_HOST = 0, OPEN_IP_ADDRESS = 1, OPEN_HANDLE = 4 };
const AttrDescriptor kSocketOpenAttributes[] = {
    {"Host|DomainName", SocketOpenSlot::Host, READ_VALUE, nullptr},
    {"IPAddress", SocketOpenSlot::Host, READ_VALUE, nullptr},
    {"Port|PortNumber", SocketOpenSlot::Port, READ_SIGNED_VALUE, nullptr},
    {"Name", SocketOpenSlot::Name, READ_VALUE, nullptr},
    {"Handle", SocketOpenSlot::Handle, READ_UNQUOTED_SIGNED, nullptr},
    {"Timeout", SocketOpenSlot::Timeout, READ_SIGNED_VALUE, nullptr},
    {"Result|RetVar", SocketOpenSlot::Result, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kSocketOpenSlots[SocketOpenSlot::FixedCount] = {
    optionalValueSlot(SocketOpenSlot::Host, "Host(IPAddress)"),
    numberSlot(SocketOpenSlot::Port, "-1", WHEN_ALWAYS, "Port"),
    {SocketOpenSlot::Name, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY, "Name", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(SocketOpenSlot::Handle, "Handle"),
    numberSlot(SocketOpenSlot::Timeout, "0", WHEN_ALWAYS, "TimeOut"),
    optionalValueSlot(SocketOpenSlot::Result, "Result(RetVar)"),
    flagSlot(SocketOpenSlot::AddressKind, "1"),
    flagSlot(SocketOpenSlot::HandleMode, "1"),
};

// The host text and its address kind come from the same attribute, the
// last one read; a Handle wins over a Name whatever their order.
void openValueAccepted(TagState& state, int attribute) {
    if (attribute == OPEN_HOST) {
        state.texts[SocketOpenSlot::AddressKind] = "0";
    } else if (attribute == OPEN_IP_ADDRESS) {
        state.texts[SocketOpenSlot::AddressKind] = "1";
    } else if (attribute == OPEN_HANDLE) {
        state.texts[SocketOpenSlot::HandleMode] = "0";
    }
}

// kelsocketclose.
enum CloseAttribute : int { CLOSE_HANDLE = 1 };
const AttrDescriptor kSocketCloseAttributes[] = {
    {"Socket", SocketCloseSlot::Socket, READ_VALUE, nullptr},
    {"Handle", SocketCloseSlot::Handle, READ_UNQUOTED_SIGNED, nullptr},
    {"Result|RetVar", SocketCloseSlot::Result, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kSocketCloseSlots[SocketCloseSlot::FixedCount] = {
    optionalValueSlot(SocketCloseSlot::Socket, "Socket"),
    optionalValueSlot(SocketCloseSlot::Handle, "Handle"),
    optionalValueSlot(SocketCloseSlot::Result, "Result(RetVar)"),
    flagSlot(SocketCloseSlot::HandleMode, "1"),
};

// A Handle wins over a Socket whatever their order.
void closeValueAccepted(TagState& state, int attribute) {
    if (attribute == CLOSE_HANDLE) {
        state.texts[SocketCloseSlot::HandleMode] = "0";
    }
}

// kelsocketsend: names tested in this order, slots in another.
const AttrDescriptor kSendAttributes[] = {
    {"Socket", SocketSendSlot::Socket, READ_VALUE, nullptr},
    {"Text", SocketSendSlot::Text, READ_VALUE, nullptr},
    {"Result", SocketSendSlot::Result, READ_VALUE, nullptr},
    {"File", SocketSendSlot::File, READ_VALUE, nullptr},
    {"Password", SocketSendSlot::Password, READ_VALUE, nullptr},
};
const SlotDescriptor kSendSlots[SocketSendSlot::FixedCount] = {
    requiredSlot(SocketSendSlot::Socket, "Socket"),
    optionalValueSlot(SocketSendSlot::Text, "Text"),
    optionalValueSlot(SocketSendSlot::File, "File"),
    optionalValueSlot(SocketSendSlot::Password, "Password"),
    optionalValueSlot(SocketSendSlot::Result, "Result"),
};

// kelsocketreceive.
enum ReceiveAttribute : int { RECEIVE_NULL_TO = 4 };
const AttrDescriptor kReceiveAttributes[] = {
    {"Socket", SocketReceiveSlot::Socket, READ_VALUE, nullptr},
    {"Text", SocketReceiveSlot::Text, READ_SIGNED_VALUE, nullptr},
    {"Result", SocketReceiveSlot::Result, READ_SIGNED_VALUE, nullptr},
    {"NumOfChars", SocketReceiveSlot::NumOfChars, READ_VALUE, nullptr},
    {"NullTo", SocketReceiveSlot::NullTo, READ_VALUE, nullptr},
    {"File", SocketReceiveSlot::File, READ_VALUE, nullptr},
    {"Password", SocketReceiveSlot::Password, READ_VALUE, nullptr},
    {"Append", SocketReceiveSlot::Append, READ_VALUE, nullptr},
    {"NumOfCharsGot", SocketReceiveSlot::NumOfCharsGot, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kReceiveSlots[SocketReceiveSlot::FixedCount] = {
    requiredSlot(SocketReceiveSlot::Socket, "Socket"),
    optionalValueSlot(SocketReceiveSlot::Text, "Text"),
    optionalValueSlot(SocketReceiveSlot::Result, "Result"),
    numberSlot(SocketReceiveSlot::NumOfChars, "-1", WHEN_NOT_EMPTY, "NumOfChars"),
    optionalValueSlot(SocketReceiveSlot::NullTo, "NullTo"),
    flagSlot(SocketReceiveSlot::NulReplace, "0"),
    optionalValueSlot(SocketReceiveSlot::File, "File"),
    optionalValueSlot(SocketReceiveSlot::Password, "Password"),
    numberSlot(SocketReceiveSlot::Append, "0", WHEN_NOT_EMPTY, "Append"),
    optionalValueSlot(SocketReceiveSlot::NumOfCharsGot, "NumOfCharsGot"),
};

// NullTo asks for the replacement whatever its value, an empty text too.
void receiveValueAccepted(TagState& state, int attribute) {
    if (attribute == RECEIVE_NULL_TO) {
        state.texts[SocketReceiveSlot::NulReplace] = "1";
    }
}

// kelsocketsendtext.
const AttrDescriptor kSendTextAttributes[] = {
    {"Text", SocketSendTextSlot::Text, READ_VALUE, nullptr},
    {"Handle", SocketSendTextSlot::Handle, READ_UNQUOTED_SIGNED, nullptr},
    {"RetVar", SocketSendTextSlot::RetVar, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kSendTextSlots[SocketSendTextSlot::FixedCount] = {
    optionalValueSlot(SocketSendTextSlot::Text, "Text"),
    requiredSlot(SocketSendTextSlot::Handle, "Handle"),
    optionalValueSlot(SocketSendTextSlot::RetVar, "RetVar"),
};

// kelsocketrcvtext.
enum RcvTextAttribute : int { RCVTEXT_NULL_TO = 3 };
const AttrDescriptor kRcvTextAttributes[] = {
    {"Text", SocketRcvTextSlot::Text, READ_VALUE, nullptr},
    {"Handle", SocketRcvTextSlot::Handle, READ_UNQUOTED_SIGNED, nullptr},
    {"RetVar", SocketRcvTextSlot::RetVar, READ_UNQUOTED_SIGNED, nullptr},
    {"NullTo", SocketRcvTextSlot::NullTo, READ_VALUE, nullptr},
};
const SlotDescriptor kRcvTextSlots[SocketRcvTextSlot::FixedCount] = {
    optionalValueSlot(SocketRcvTextSlot::Text, "Text"),
    requiredSlot(SocketRcvTextSlot::Handle, "Handle"),
    optionalValueSlot(SocketRcvTextSlot::RetVar, "RetVar"),
    optionalValueSlot(SocketRcvTextSlot::NullTo, "NullTo"),
    flagSlot(SocketRcvTextSlot::NulReplace, "0"),
};

void rcvTextValueAccepted(TagState& state, int attribute) {
    if (attribute == RCVTEXT_NULL_TO) {
        state.texts[SocketRcvTextSlot::NulReplace] = "1";
    }
}

// What all six share: a named loop that keeps a value ending the tag,
// unknown names passed over, the instruction emitted first. The required
// checks run before the slots are allocated and do not stop the partner.
template <std::size_t A, std::size_t S>
constexpr TagBuilder socketTag(const char* name, int opcode, const AttrDescriptor (&attributes)[A],
                               const SlotDescriptor (&slots)[S]) {
    return describeTag(name, opcode).attributes(attributes).slots(slots).requiredBeforeAlloc(1);
}

}  // namespace

const TagDescriptor socketOpenTagDescriptor =
    socketTag("kelsocketopen", OP_SOCKET_OPEN, kSocketOpenAttributes, kSocketOpenSlots)
        .valueAccepted(openValueAccepted);

const TagDescriptor socketCloseTagDescriptor =
    socketTag("kelsocketclose", OP_SOCKET_CLOSE, kSocketCloseAttributes, kSocketCloseSlots)
        .valueAccepted(closeValueAccepted);

const TagDescriptor socketSendTagDescriptor =
    socketTag("kelsocketsend", OP_SOCKET_SEND, kSendAttributes, kSendSlots);

const TagDescriptor socketReceiveTagDescriptor =
    socketTag("kelsocketreceive", OP_SOCKET_RECEIVE, kReceiveAttributes, kReceiveSlots)
        .valueAccepted(receiveValueAccepted);

const TagDescriptor socketSendTextTagDescriptor =
    socketTag("kelsocketsendtext", OP_SOCKET_SENDTEXT, kSendTextAttributes, kSendTextSlots);

const TagDescriptor socketRcvTextTagDescriptor =
    socketTag("kelsocketrcvtext", OP_SOCKET_RCVTEXT, kRcvTextAttributes, kRcvTextSlots)
        .valueAccepted(rcvTextValueAccepted);

int compileSocketOpenAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                           const char* source,
                           const vxstring (&texts)[SocketOpenSlot::FixedCount]) {
    return compileTagTexts(context, lexer, socketOpenTagDescriptor, tagName, source, texts);
}

int compileSocketCloseAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                            const char* source,
                            const vxstring (&texts)[SocketCloseSlot::FixedCount]) {
    return compileTagTexts(context, lexer, socketCloseTagDescriptor, tagName, source, texts);
}

int compileSocketSendAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                           const char* source,
                           const vxstring (&texts)[SocketSendSlot::FixedCount]) {
    return compileTagTexts(context, lexer, socketSendTagDescriptor, tagName, source, texts);
}

int compileSocketReceiveAttrs(CompileContext& context, const ScriptLexer& lexer,
                              const char* tagName, const char* source,
                              const vxstring (&texts)[SocketReceiveSlot::FixedCount]) {
    return compileTagTexts(context, lexer, socketReceiveTagDescriptor, tagName, source, texts);
}

int compileSocketSendTextAttrs(CompileContext& context, const ScriptLexer& lexer,
                               const char* tagName, const char* source,
                               const vxstring (&texts)[SocketSendTextSlot::FixedCount]) {
    return compileTagTexts(context, lexer, socketSendTextTagDescriptor, tagName, source, texts);
}

int compileSocketRcvTextAttrs(CompileContext& context, const ScriptLexer& lexer,
                              const char* tagName, const char* source,
                              const vxstring (&texts)[SocketRcvTextSlot::FixedCount]) {
    return compileTagTexts(context, lexer, socketRcvTextTagDescriptor, tagName, source, texts);
}
