#include "server/compiler/opcodes/socket_close.h"
#include "server/compiler/opcodes/socket_open.h"
#include "server/compiler/opcodes/socket_rcv_text.h"
#include "server/compiler/opcodes/socket_receive.h"
#include "server/compiler/opcodes/socket_send.h"
#include "server/compiler/opcodes/socket_send_text.h"
#include "server/compiler/tags/socket_tags.h"

namespace {

// A slot the parser writes itself: "0" or "1", always compiled; a flag that
// does not compile stops the tag without a message.
constexpr SlotDescriptor flagSlot(int slot, const char* initial) {
    return {slot,        DEFAULT_BARE, initial,     COMPILE_LITERAL,
            WHEN_ALWAYS, nullptr,      REQUIRED_NO, FAIL_SILENT_STOP};
}

// A number the tag starts with, compiled as written.
constexpr SlotDescriptor numberSlot(int slot, const char* initial, CompileWhen when,
                                    const char* word) {
    return {slot, DEFAULT_BARE, initial, COMPILE_VALUE, when, word, REQUIRED_NO, FAIL_REPORT};
}

// kelsocketopen, kept by hand: IPAddress is an attribute of its own for the
// host slot. Names in the order they are tested. Host and DomainName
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
constexpr auto kSocketCloseSlots = ZARV_DESCRIBED_SLOTS(SocketClose);

// A Handle wins over a Socket whatever their order.
void closeValueAccepted(TagState& state, int attribute) {
    if (attribute == CLOSE_HANDLE) {
        state.texts[SocketCloseSlot::HandleMode] = "0";
    }
}

// kelsocketsend: names tested in this order, slots in another.
constexpr auto kSendSlots = ZARV_DESCRIBED_SLOTS(SocketSend);

// kelsocketreceive.
enum ReceiveAttribute : int { RECEIVE_NULL_TO = 4 };
constexpr auto kReceiveSlots = ZARV_DESCRIBED_SLOTS(SocketReceive);

// NullTo asks for the replacement whatever its value, an empty text too.
void receiveValueAccepted(TagState& state, int attribute) {
    if (attribute == RECEIVE_NULL_TO) {
        state.texts[SocketReceiveSlot::NulReplace] = "1";
    }
}

// kelsocketsendtext.
constexpr auto kSendTextSlots = ZARV_DESCRIBED_SLOTS(SocketSendText);

// kelsocketrcvtext.
enum RcvTextAttribute : int { RCVTEXT_NULL_TO = 3 };
constexpr auto kRcvTextSlots = ZARV_DESCRIBED_SLOTS(SocketRcvText);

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
template <std::size_t N>
constexpr TagBuilder socketTag(const char* name, int opcode, const DescribedSlots<N>& slots) {
    return describeTag(name, opcode, slots).requiredBeforeAlloc(1);
}

}  // namespace

const TagDescriptor socketOpenTagDescriptor =
    socketTag("kelsocketopen", OP_SOCKET_OPEN, kSocketOpenAttributes, kSocketOpenSlots)
        .valueAccepted(openValueAccepted);

const TagDescriptor socketCloseTagDescriptor =
    socketTag("kelsocketclose", OP_SOCKET_CLOSE, kSocketCloseSlots)
        .valueAccepted(closeValueAccepted);

const TagDescriptor socketSendTagDescriptor =
    socketTag("kelsocketsend", OP_SOCKET_SEND, kSendSlots);

const TagDescriptor socketReceiveTagDescriptor =
    socketTag("kelsocketreceive", OP_SOCKET_RECEIVE, kReceiveSlots)
        .valueAccepted(receiveValueAccepted);

const TagDescriptor socketSendTextTagDescriptor =
    socketTag("kelsocketsendtext", OP_SOCKET_SENDTEXT, kSendTextSlots);

const TagDescriptor socketRcvTextTagDescriptor =
    socketTag("kelsocketrcvtext", OP_SOCKET_RCVTEXT, kRcvTextSlots)
        .valueAccepted(rcvTextValueAccepted);

int compileSocketOpenAttrs(const TagParse& parse,
                           const vxstring (&texts)[SocketOpenSlot::FixedCount]) {
    return compileTagTexts(parse, socketOpenTagDescriptor, texts);
}

int compileSocketCloseAttrs(const TagParse& parse,
                            const vxstring (&texts)[SocketCloseSlot::FixedCount]) {
    return compileTagTexts(parse, socketCloseTagDescriptor, texts);
}

int compileSocketSendAttrs(const TagParse& parse,
                           const vxstring (&texts)[SocketSendSlot::FixedCount]) {
    return compileTagTexts(parse, socketSendTagDescriptor, texts);
}

int compileSocketReceiveAttrs(const TagParse& parse,
                              const vxstring (&texts)[SocketReceiveSlot::FixedCount]) {
    return compileTagTexts(parse, socketReceiveTagDescriptor, texts);
}

int compileSocketSendTextAttrs(const TagParse& parse,
                               const vxstring (&texts)[SocketSendTextSlot::FixedCount]) {
    return compileTagTexts(parse, socketSendTextTagDescriptor, texts);
}

int compileSocketRcvTextAttrs(const TagParse& parse,
                              const vxstring (&texts)[SocketRcvTextSlot::FixedCount]) {
    return compileTagTexts(parse, socketRcvTextTagDescriptor, texts);
}
