#include "server/executors/regex_exec.h"

#include "common/vxstring.h"
#include "server/builtins/regex_matcher.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/regex_match.h"
#include "server/compiler/opcodes/regex_replace.h"
#include "server/compiler/opcodes/regex_split.h"
#include "server/core/base/locks.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"
#include "server/core/base/zarv_object.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"

namespace {

// Evaluates a slot into `value` (left as it is when the slot is empty).
bool evaluateSlot(CScriptContext* context, const Instruction* instruction, int slot,
                  CScriptValue& value) {
    return evaluateExpression(context, instructionSlot(instruction, slot), value) != 0;
}

// A slot as an integer; `fallback` when the slot is empty.
bool evaluateSlotInt(CScriptContext* context, const Instruction* instruction, int slot,
                     int fallback, int& number) {
    ExprNode* chain = instructionSlot(instruction, slot);
    if (chain == nullptr) {
        number = fallback;
        return true;
    }
    CScriptValue value;
    if (!evaluateExpression(context, chain, value))
        return false;
    number = value.asInt();
    return true;
}

// The subject and pattern texts of slots 0 and 1, kept alive by the values.
struct SubjectAndPattern {
    CScriptValue subject;
    CScriptValue pattern;
    const char* subjectText() const { return subject.asString(); }
    int subjectLength() const { return subject.asString().length(); }
    const char* patternText() const { return pattern.asString(); }
};

bool evaluateSubjectAndPattern(CScriptContext* context, const Instruction* instruction,
                               int subjectSlot, int patternSlot, SubjectAndPattern& out) {
    if (!evaluateSlot(context, instruction, subjectSlot, out.subject) ||
        !evaluateSlot(context, instruction, patternSlot, out.pattern))
        return false;
    // The texts of numbers are made before the engine reads them.
    out.subject.updateText();
    out.pattern.updateText();
    return true;
}

// Writes into a result structure under the shared scope's write lock when the
// structure is shared (a MatchesFound or SplittingsFound in the shared scope).
class StructureWriteGuard {
public:
    explicit StructureWriteGuard(CZarvObject* structure) : m_guard(&SharedScopeLock()) {
        if (structure->isShared())
            m_guard.lockWrite();
    }

private:
    CRWLockGuard m_guard;
};

}  // namespace

int execKelRegexMatch(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                      PrintLoopState* /*loopState*/) {
    SubjectAndPattern texts;
    if (!evaluateSubjectAndPattern(context, instruction, RegexMatchSlot::Subject,
                                   RegexMatchSlot::Pattern, texts))
        return 0;
    int offset = 0;
    int matchesToFind = 1;
    if (!evaluateSlotInt(context, instruction, RegexMatchSlot::Offset, 0, offset) ||
        !evaluateSlotInt(context, instruction, RegexMatchSlot::MatchesToFind, 1, matchesToFind))
        return 0;

    CObjectRef holder;  // keeps the structure while the matches are stored
    ExprNode* found = instructionSlot(instruction, RegexMatchSlot::MatchesFound);
    if (found != nullptr) {
        holder = createStructVariable(context, found, nullptr);
        if (holder.get() == nullptr)
            return 0;
    }
    auto* structure = static_cast<CZarvAttrObject*>(holder.get());

    CRegexMatcher matcher;
    matcher.setDelimited(1);
    if (offset != 0)
        matcher.setStartOffset(offset);
    int count = 0;
    if (matcher.match(texts.patternText(), texts.subjectText(), texts.subjectLength(), structure)) {
        count = 1;
        // Taken as unsigned: 0 and 1 look once, a negative count to the end.
        unsigned int wanted = static_cast<unsigned int>(matchesToFind);
        while (wanted > 1 && static_cast<unsigned int>(count) < wanted &&
               matcher.match(texts.patternText(), texts.subjectText(), texts.subjectLength(),
                             structure))
            ++count;
    }
    ExprNode* ret = instructionSlot(instruction, RegexMatchSlot::Ret);
    if (ret != nullptr) {
        CScriptValue number;
        number.setInt(count);
        if (!assignVariable(context, ret, number))
            return 0;
    }
    return 1;
}

int execKelRegexReplace(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                        PrintLoopState* /*loopState*/) {
    SubjectAndPattern texts;
    CScriptValue replacement;
    if (!evaluateSubjectAndPattern(context, instruction, RegexReplaceSlot::Subject,
                                   RegexReplaceSlot::Pattern, texts) ||
        !evaluateSlot(context, instruction, RegexReplaceSlot::ReplacedTo, replacement))
        return 0;
    replacement.updateText();
    int offset = 0;
    int limit = -1;
    if (!evaluateSlotInt(context, instruction, RegexReplaceSlot::Offset, 0, offset) ||
        !evaluateSlotInt(context, instruction, RegexReplaceSlot::MatchesToReplace, -1, limit))
        return 0;

    CRegexMatcher matcher;
    matcher.setDelimited(1);
    if (offset != 0)
        matcher.setStartOffset(offset);
    vxstring output;
    const vxstring& replacedTo = replacement.asString();
    if (!matcher.replace(texts.patternText(), texts.subjectText(), texts.subjectLength(),
                         replacedTo, replacedTo.length(), output, limit))
        return 0;  // the page ends with 12080
    ExprNode* result = instructionSlot(instruction, RegexReplaceSlot::Result);
    if (result != nullptr) {
        CScriptValue text;
        text.setString(output);
        if (!assignVariable(context, result, text))
            return 0;
    }
    return 1;
}

int execKelRegexSplit(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                      PrintLoopState* /*loopState*/) {
    SubjectAndPattern texts;
    if (!evaluateSubjectAndPattern(context, instruction, RegexSplitSlot::Subject,
                                   RegexSplitSlot::Pattern, texts))
        return 0;
    int limit = -1;
    int offset = 0;  // evaluated for its errors only: splitting starts at the beginning
    if (!evaluateSlotInt(context, instruction, RegexSplitSlot::SplittingsToMake, -1, limit) ||
        !evaluateSlotInt(context, instruction, RegexSplitSlot::Offset, 0, offset))
        return 0;

    CRegexMatcher matcher;
    matcher.setDelimited(1);
    ValueArray pieces;
    if (!matcher.split(texts.patternText(), texts.subjectText(), texts.subjectLength(), limit,
                       pieces))
        return 0;  // the page ends with 12080
    ExprNode* found = instructionSlot(instruction, RegexSplitSlot::SplittingsFound);
    if (found == nullptr)
        return 1;
    CObjectRef holder = createStructVariable(context, found, nullptr);
    auto* structure = static_cast<CZarvAttrObject*>(holder.get());
    if (structure == nullptr)
        return 0;
    StructureWriteGuard guard(structure);
    // Made and dropped under the lock: a shared structure keeps texts that
    // share no buffer with this request, and buffer counts have no lock.
    CScriptValue array;
    if (structure->isShared())
        array.setArrayUnshared(pieces);
    else
        array.setArray(pieces);
    return structure->setMember("SPLITTING", true, array, 0) ? 1 : 0;
}
