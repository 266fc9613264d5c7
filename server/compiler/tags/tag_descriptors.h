// Tag descriptors: the table form in which a tag family states how its tags
// compile, and the one driver that compiles a tag from its table.
//
// A tag parser is a descriptor plus, where the family needs it, a hook or a
// few lines of its own. The driver runs the attribute loop (attr_loop.h),
// the compile partner, the end finder (end_finder.h), the emission in the
// tag's order, the body compile in place and the block tail, and reports
// with the shared messages (tag_messages.h).
//
// Adding a tag: its slot rows in opcodes.h say how each attribute is read
// and compiled (SlotForm, below), ZARV_DESCRIBED_SLOTS(List) generates its
// AttrDescriptor and SlotDescriptor arrays, and describeTag builds the
// TagDescriptor named in the opcode's row (opcodes.h) as
// DESCRIBED(descriptor): the dispatcher runs parseDescribedTag with it, the
// descriptor is declared from the row (in its slot list's header,
// server/compiler/opcodes/<list>.h, see opcodes.h), and allTagDescriptors() lists
// it for the consistency test. A tag that reads its attributes otherwise
// keeps hand-written arrays, one AttrDescriptor per attribute name group in
// the tag's test order and one SlotDescriptor per fixed slot. A tag that
// needs a few lines of its own names its parser instead, OWN_ON(parser,
// descriptor) when that parser reads the tag with a descriptor.
#pragma once

#include <cstddef>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "common/vxstring.h"
#include "server/compiler/compile_context.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/attr_loop.h"
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/tag_messages.h"

// How a text gets its value before the loop runs.
enum AttrDefault : int {
    DEFAULT_NONE = 0,    // starts empty
    DEFAULT_BARE = 1,    // stored as written: "0" compiles as a number, a word as a string
    DEFAULT_QUOTED = 2,  // stored inside double quotes (vxstring::setQuoted): a quoted text
};

// How a slot's text is compiled.
enum CompileKind : int {
    COMPILE_VALUE = 0,    // compileValueAttr
    COMPILE_NAME = 1,     // compileNameAttr
    COMPILE_TEXT = 2,     // compileLiteralText
    COMPILE_SINGLE = 3,   // compileSingleExpr: the tag's only slot, no partner
    COMPILE_LITERAL = 4,  // a count or flag the parser writes as decimal text (compileValueAttr)
};

enum CompileWhen : int {
    WHEN_NOT_EMPTY = 0,  // an empty text leaves the slot empty
    WHEN_ALWAYS = 1,     // compiled even when empty (giving the empty string)
};

// What a slot that does not compile does.
enum SlotFailure : int {
    FAIL_REPORT = 0,       // its "Syntax error with" message; the slot stays empty; go on
    FAIL_SILENT_STOP = 1,  // no message; the partner gives 0 at once
};

// One attribute as the loop tests it: a name with its synonyms.
struct AttrDescriptor {
    const char* names;  // "Ret|RetVar": compared without regard to case
    int text;           // the text it fills: a slot constant, or a slotless text after them
    AttrReader reader;
    const char* bareText;  // the text it takes when written without "=" (null: "=" needed)
};

// One fixed slot of the opcode: how its text starts and compiles.
struct SlotDescriptor {
    int slot;  // the slot constant of opcodes.h
    AttrDefault defaultKind;
    const char* defaultText;
    CompileKind kind;
    CompileWhen when;
    const char* messageWord;  // the word of its messages ("RetVar" for Ret); null: no message
    RequiredForm required;
    SlotFailure failure;
    // The word of its "can not be empty" message when that differs from
    // messageWord (kelobject's "Class(ProgID)"); null: messageWord.
    const char* requiredWord = nullptr;
};

// How the attributes of the start tag are read.
enum LoopVariant : int {
    LOOP_NAMED = 0,       // the attribute loop over the names
    LOOP_NONE = 1,        // no attributes: one token, which should be ">"
    LOOP_POSITIONAL = 2,  // one value straight after the tag name, then ">"
    // Named, plus "@" name "=" value pairs: the last fixed slot (a
    // COMPILE_LITERAL) gets their count, and the pairs follow it.
    LOOP_EXTRAS = 3,
    // Named; unknown attributes are kept as a pass-through text, which the
    // last fixed slot gets.
    LOOP_PASS_THROUGH = 4,
};

// What a LOOP_NONE tag does after "Inproper ending of %s".
enum InproperPolicy : int {
    INPROPER_STOPS = 0,    // the compile stops unless the token was ">" or "<" (kelbeep)
    INPROPER_GOES_ON = 1,  // only that token is consumed and the tag goes on (kelTry)
};

enum EmissionOrder : int {
    EMIT_FIRST = 0,     // addInstruction, then the partner
    COMPILE_FIRST = 1,  // the partner, then addInstruction
};

// Where a block tag runs its end finder among the two emission steps.
enum EndFinderPlace : int {
    END_FINDER_NONE = 0,     // not a block
    END_FINDER_BEFORE = 1,   // before both
    END_FINDER_BETWEEN = 2,  // between them
    END_FINDER_AFTER = 3,    // after both
};

enum MissingEndForm : int {
    MISSING_END_NOT_ENDED = 0,  // rewind to the body start, "%s is not endded correctly"
    MISSING_END_INPROPER = 1,   // "Inproper ending of %s" where the search ended
    // "%s is not endded correctly" on the start tag's line, also when the
    // start tag ended its line (the body then starts on the next one).
    MISSING_END_AT_START_TAG = 2,
};

enum BodyHashMode : int {
    BODY_HASH_PASSED = 0,    // the hash mode of the text the tag stands in
    BODY_HASH_ALWAYS_1 = 1,  // #expr# always output (bodies that build text)
    BODY_HASH_ALWAYS_0 = 2,  // never
};

struct TagDescriptor;

// What one tag has read, from the loop to the emission.
struct TagState {
    std::vector<vxstring> texts;                        // one per text of the descriptor
    std::vector<char> given;                            // the loop stored a value for the text
    std::vector<std::pair<vxstring, vxstring>> extras;  // "@" pairs in source order
    vxstring passThrough;
    int sqlGiven = 0;  // free for a family's hook (keldbquery: no body with sql)
};

// The points where a family differs from the table. Each may be null.
struct TagHooks {
    // A value of attribute `attribute` (index into the descriptor's table)
    // was read and the tag goes on.
    void (*valueAccepted)(TagState& state, int attribute);
    // The start tag has been read, before anything is compiled: the SOAP
    // mark, kelClient's out flag.
    void (*afterLoop)(CompileContext& context, const TagDescriptor& tag, TagState& state,
                      int* outFlag);
    // 0: the tag has no body after all (keldbquery with sql).
    int (*hasBody)(const TagDescriptor& tag, const TagState& state);
    // The instruction has been appended and its slots attached (line tracing).
    void (*afterEmit)(CompileContext& context, const TagDescriptor& tag);
    // The body has been compiled (kelsub: moved to the sub definitions).
    void (*afterBody)(CompileContext& context, const TagDescriptor& tag);
};

// The hooks of a tag that follows the table alone.
inline constexpr TagHooks kNoHooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

struct TagDescriptor {
    const char* names;  // the dispatcher's spelling(s), "|" between
    int opcode;
    int fixedSlots;  // equal to XxxSlot::FixedCount of the opcode
    int groupSlots;  // per "@" pair (2), or 0
    int textCount;   // texts: the fixed slots and any slotless ones after them
    LoopVariant loop;
    EndingValue endingValue;
    UnknownTokenPolicy unknown;
    InproperPolicy inproper;  // LOOP_NONE and LOOP_POSITIONAL only
    const AttrDescriptor* attributes;
    int attributeCount;           // std::size of the attribute array, never typed by hand
    const SlotDescriptor* slots;  // fixedSlots entries, in slot order
    int requiredBeforeAlloc;      // the "can not be empty" checks run before allocSlots
    EmissionOrder order;
    EndFinderPlace endPlace;
    EndFinderSpec endFinder;
    MissingEndForm missingEnd;
    BodyHashMode bodyHash;
    TagHooks hooks;
};

// Every descriptor the opcode rows name (described tags, own parsers on
// the framework and the tags their parent reads), for the consistency test.
const std::vector<const TagDescriptor*>& allTagDescriptors();

// Gives every text its default.
void initTagState(const TagDescriptor& tag, TagState& state);

// Reads the start tag from the parse's lexer as the descriptor's loop variant
// says. ATTR_LOOP_STOP: the parser gives 0.
AttrLoopEnd readTagAttributes(const TagParse& parse, const TagDescriptor& tag, TagState& state);

// The compile partner: required checks (before or after allocSlots as the
// descriptor says), allocSlots, then every slot in slot order. 0 when the
// slots cannot be allocated or a FAIL_SILENT_STOP slot fails; else 1.
// Messages name the parse's tag at its lexer's position.
int compileTagSlots(const TagParse& parse, const TagDescriptor& tag, const TagState& state);

// The compile partner for texts the caller already holds, in text order
// (the compile-only entries of a tag, used outside its own parser).
template <std::size_t N>
int compileTagTexts(const TagParse& parse, const TagDescriptor& tag, const vxstring (&texts)[N]) {
    TagState state;
    initTagState(tag, state);
    for (std::size_t i = 0; i < N; ++i) {
        state.texts[i] = texts[i];
    }
    return compileTagSlots(parse, tag, state);
}

// The whole tag: loop, hooks, partner, end finder and emission in the tag's
// order, body and block tail. 1: go on; 0: stop the compile.
int parseDescribedTag(TagParse& parse, const TagDescriptor& tag);

// The hash mode a body of the tag compiles in.
int describedBodyHashMode(const TagDescriptor& tag, int hashMode);

// A slot that starts empty and is compiled as a value only when the tag
// gives it, reporting its syntax errors with `word`.
constexpr SlotDescriptor optionalValueSlot(int slot, const char* word) {
    return {slot,           DEFAULT_NONE, nullptr,     COMPILE_VALUE,
            WHEN_NOT_EMPTY, word,         REQUIRED_NO, FAIL_REPORT};
}

// ---------------------------------------------------------------------------
// Descriptors generated from the slot rows
//
// A slot row of opcodes.h, S(Identifier, "names", form), also says how the
// framework reads and compiles its slot, so each attribute is written once.
// Without a form a slot is the common case: its names read with READ_VALUE,
// no text without "=", starting empty, compiled as a value when not empty, a
// failure reported with the identifier as the message word, not required.
// A form names what differs, its parts chained in any order:
//
//     S(Port, "Port", bare("21").always())
//
// A slot without names ("") gets no attribute (a count or flag the parser
// writes). ZARV_DESCRIBED_SLOTS(List) gives the attribute and slot arrays of
// a tag whose attributes are exactly its slot list's names, tested in slot
// order; a tag that reads its attributes otherwise keeps hand-written arrays.
// ---------------------------------------------------------------------------

// What a slot row says beyond its names.
struct SlotForm {
    AttrReader reader = READ_VALUE;
    const char* bareText = nullptr;  // the text of the name written without "="
    AttrDefault defaultKind = DEFAULT_NONE;
    const char* defaultText = nullptr;
    CompileKind kind = COMPILE_VALUE;
    CompileWhen when = WHEN_NOT_EMPTY;
    int wordGiven = 0;  // 0: the identifier is the message word
    const char* messageWord = nullptr;
    RequiredForm requiredForm = REQUIRED_NO;
    const char* requiredWord = nullptr;
    SlotFailure failure = FAIL_REPORT;

    constexpr SlotForm signedValue() const { return withReader(READ_SIGNED_VALUE); }
    constexpr SlotForm unquotedSigned() const { return withReader(READ_UNQUOTED_SIGNED); }
    constexpr SlotForm flag(const char* text) const {
        SlotForm form = *this;
        form.bareText = text;
        return form;
    }
    constexpr SlotForm bare(const char* text) const { return withDefault(DEFAULT_BARE, text); }
    constexpr SlotForm quoted(const char* text) const { return withDefault(DEFAULT_QUOTED, text); }
    constexpr SlotForm asName() const { return withKind(COMPILE_NAME); }
    constexpr SlotForm asText() const { return withKind(COMPILE_TEXT); }
    constexpr SlotForm single() const { return withKind(COMPILE_SINGLE); }
    constexpr SlotForm literal() const { return withKind(COMPILE_LITERAL); }
    constexpr SlotForm always() const {
        SlotForm form = *this;
        form.when = WHEN_ALWAYS;
        return form;
    }
    constexpr SlotForm word(const char* text) const {
        SlotForm form = *this;
        form.wordGiven = 1;
        form.messageWord = text;
        return form;
    }
    constexpr SlotForm noWord() const { return word(nullptr); }
    constexpr SlotForm required() const { return withRequired(REQUIRED_PARAMETER); }
    constexpr SlotForm requiredString() const { return withRequired(REQUIRED_STRING); }
    constexpr SlotForm requiredAs(const char* text) const {
        SlotForm form = *this;
        form.requiredWord = text;
        return form;
    }
    constexpr SlotForm silentStop() const {
        SlotForm form = *this;
        form.failure = FAIL_SILENT_STOP;
        return form;
    }

private:
    constexpr SlotForm withReader(AttrReader value) const {
        SlotForm form = *this;
        form.reader = value;
        return form;
    }
    constexpr SlotForm withDefault(AttrDefault value, const char* text) const {
        SlotForm form = *this;
        form.defaultKind = value;
        form.defaultText = text;
        return form;
    }
    constexpr SlotForm withKind(CompileKind value) const {
        SlotForm form = *this;
        form.kind = value;
        return form;
    }
    constexpr SlotForm withRequired(RequiredForm value) const {
        SlotForm form = *this;
        form.requiredForm = value;
        return form;
    }
};

// The first part of a row's form; the rest chain on it.
namespace slot_form {
constexpr SlotForm signedValue() {
    return SlotForm().signedValue();
}
constexpr SlotForm unquotedSigned() {
    return SlotForm().unquotedSigned();
}
constexpr SlotForm flag(const char* text) {
    return SlotForm().flag(text);
}
constexpr SlotForm bare(const char* text) {
    return SlotForm().bare(text);
}
constexpr SlotForm quoted(const char* text) {
    return SlotForm().quoted(text);
}
constexpr SlotForm asName() {
    return SlotForm().asName();
}
constexpr SlotForm asText() {
    return SlotForm().asText();
}
constexpr SlotForm single() {
    return SlotForm().single();
}
constexpr SlotForm literal() {
    return SlotForm().literal();
}
constexpr SlotForm always() {
    return SlotForm().always();
}
constexpr SlotForm word(const char* text) {
    return SlotForm().word(text);
}
constexpr SlotForm noWord() {
    return SlotForm().noWord();
}
constexpr SlotForm required() {
    return SlotForm().required();
}
constexpr SlotForm requiredString() {
    return SlotForm().requiredString();
}
}  // namespace slot_form

// One slot row: its identifier, names and form.
struct SlotRow {
    const char* identifier;
    const char* names;
    SlotForm form;
};

constexpr SlotRow slotRow(const char* identifier, const char* names, SlotForm form = SlotForm()) {
    return {identifier, names, form};
}

// The arrays of a slot list: one attribute per named slot, in slot order,
// and one slot descriptor per slot.
template <std::size_t N>
struct DescribedSlots {
    std::array<AttrDescriptor, N> attributes{};
    int attributeCount = 0;
    std::array<SlotDescriptor, N> slots{};
};

template <std::size_t N>
constexpr DescribedSlots<N> describeSlots(const std::array<SlotRow, N>& rows) {
    DescribedSlots<N> out;
    for (std::size_t i = 0; i < N; ++i) {
        const SlotForm& form = rows[i].form;
        int index = static_cast<int>(i);
        if (rows[i].names[0] != '\0') {
            out.attributes[static_cast<std::size_t>(out.attributeCount++)] = {
                rows[i].names, index, form.reader, form.bareText};
        }
        const char* word = form.wordGiven != 0 ? form.messageWord : rows[i].identifier;
        out.slots[i] = {index, form.defaultKind,  form.defaultText, form.kind,        form.when,
                        word,  form.requiredForm, form.failure,     form.requiredWord};
    }
    return out;
}

// The arrays of slot list `list`, from its rows in opcodes.h (as its header,
// server/compiler/opcodes/<list>.h, repeats them: ZARV_SLOT_ROWS_<list>).
#define ZARV_SLOT_ROW(identifier, ...) slotRow(#identifier, __VA_ARGS__),
// clang-format off
#define ZARV_DESCRIBED_SLOTS(list)                                                            \
    describeSlots([] {                                                                        \
        using namespace slot_form;                                                            \
        return std::array<SlotRow, list##Slot::FixedCount>{{ZARV_SLOT_ROWS_##list(ZARV_SLOT_ROW)}}; \
    }())
// clang-format on

// ---------------------------------------------------------------------------
// Building a TagDescriptor field by field
//
// describeTag starts from the common case: the named loop, "<" and ">" kept
// as a value read, unknown tokens skipped, emission before the partner, no
// block, no hooks. Each call names the field it sets:
//
//     const TagDescriptor ftpOpenTagDescriptor =
//         describeTag("KelFtpOpen", OP_FTP_OPEN, kFtpOpenSlots)
//             .endingValue(ENDING_VALUE_DROPPED)
//             .requiredBeforeAlloc(1);
// ---------------------------------------------------------------------------

class TagBuilder {
public:
    constexpr TagBuilder(const char* names, int opcode) : tag_(initial(names, opcode)) {}

    // Hand-written arrays: the slots fix the slot count (and the text count,
    // slotless texts aside).
    template <std::size_t N>
    constexpr TagBuilder attributes(const AttrDescriptor (&table)[N]) const {
        TagBuilder out = *this;
        out.tag_.attributes = table;
        out.tag_.attributeCount = static_cast<int>(N);
        return out;
    }
    template <std::size_t N>
    constexpr TagBuilder slots(const SlotDescriptor (&table)[N]) const {
        return withSlots(table, static_cast<int>(N));
    }
    // Generated arrays (ZARV_DESCRIBED_SLOTS).
    template <std::size_t N>
    constexpr TagBuilder described(const DescribedSlots<N>& generated) const {
        TagBuilder out = withSlots(generated.slots.data(), static_cast<int>(N));
        out.tag_.attributes = generated.attributes.data();
        out.tag_.attributeCount = generated.attributeCount;
        return out;
    }
    // Texts after the fixed slots that no slot holds.
    constexpr TagBuilder slotlessTexts(int count) const {
        TagBuilder out = *this;
        out.extraTexts_ = count;
        out.tag_.textCount = out.tag_.fixedSlots + count;
        return out;
    }
    constexpr TagBuilder groupSlots(int count) const {
        TagBuilder out = *this;
        out.tag_.groupSlots = count;
        return out;
    }
    constexpr TagBuilder loop(LoopVariant value) const {
        TagBuilder out = *this;
        out.tag_.loop = value;
        return out;
    }
    constexpr TagBuilder endingValue(EndingValue value) const {
        TagBuilder out = *this;
        out.tag_.endingValue = value;
        return out;
    }
    constexpr TagBuilder unknown(UnknownTokenPolicy value) const {
        TagBuilder out = *this;
        out.tag_.unknown = value;
        return out;
    }
    constexpr TagBuilder inproper(InproperPolicy value) const {
        TagBuilder out = *this;
        out.tag_.inproper = value;
        return out;
    }
    constexpr TagBuilder requiredBeforeAlloc(int count) const {
        TagBuilder out = *this;
        out.tag_.requiredBeforeAlloc = count;
        return out;
    }
    constexpr TagBuilder order(EmissionOrder value) const {
        TagBuilder out = *this;
        out.tag_.order = value;
        return out;
    }
    // A block: where its end finder runs, and how.
    constexpr TagBuilder endFinder(EndFinderPlace place, const EndFinderSpec& spec) const {
        TagBuilder out = *this;
        out.tag_.endPlace = place;
        out.tag_.endFinder = spec;
        return out;
    }
    constexpr TagBuilder missingEnd(MissingEndForm value) const {
        TagBuilder out = *this;
        out.tag_.missingEnd = value;
        return out;
    }
    constexpr TagBuilder bodyHash(BodyHashMode value) const {
        TagBuilder out = *this;
        out.tag_.bodyHash = value;
        return out;
    }
    // The family's hooks (TagHooks), each named.
    constexpr TagBuilder valueAccepted(void (*hook)(TagState&, int)) const {
        TagBuilder out = *this;
        out.tag_.hooks.valueAccepted = hook;
        return out;
    }
    constexpr TagBuilder afterLoop(void (*hook)(CompileContext&, const TagDescriptor&, TagState&,
                                                int*)) const {
        TagBuilder out = *this;
        out.tag_.hooks.afterLoop = hook;
        return out;
    }
    constexpr TagBuilder hasBody(int (*hook)(const TagDescriptor&, const TagState&)) const {
        TagBuilder out = *this;
        out.tag_.hooks.hasBody = hook;
        return out;
    }
    constexpr TagBuilder afterEmit(void (*hook)(CompileContext&, const TagDescriptor&)) const {
        TagBuilder out = *this;
        out.tag_.hooks.afterEmit = hook;
        return out;
    }
    constexpr TagBuilder afterBody(void (*hook)(CompileContext&, const TagDescriptor&)) const {
        TagBuilder out = *this;
        out.tag_.hooks.afterBody = hook;
        return out;
    }

    constexpr operator TagDescriptor() const { return tag_; }

private:
    static constexpr TagDescriptor initial(const char* names, int opcode) {
        return {names,
                opcode,
                0,
                0,
                0,
                LOOP_NAMED,
                ENDING_VALUE_KEPT,
                UNKNOWN_SKIP,
                INPROPER_STOPS,
                nullptr,
                0,
                nullptr,
                0,
                EMIT_FIRST,
                END_FINDER_NONE,
                EndFinderSpec(),
                MISSING_END_NOT_ENDED,
                BODY_HASH_PASSED,
                kNoHooks};
    }
    constexpr TagBuilder withSlots(const SlotDescriptor* table, int count) const {
        TagBuilder out = *this;
        out.tag_.slots = table;
        out.tag_.fixedSlots = count;
        out.tag_.textCount = count + extraTexts_;
        return out;
    }

    TagDescriptor tag_;
    int extraTexts_ = 0;
};

constexpr TagBuilder describeTag(const char* names, int opcode) {
    return TagBuilder(names, opcode);
}

template <std::size_t N>
constexpr TagBuilder describeTag(const char* names, int opcode, const DescribedSlots<N>& slots) {
    return TagBuilder(names, opcode).described(slots);
}
