/*
 * Builds and parses the text body of a remote subroutine call. RemoteCallMessage keeps one text
 * segment per position: segment 0 is the header (kind 0, subroutine name, process flag), and
 * segment n is argument n, by value (kind 1) or by reference (kind 2, with the variable's type and
 * name). body() joins the segments in index order. RemoteCallReader::parse walks such a body
 * segment by segment, keeping the name and flag plus one RemoteParamRecord per argument index; for
 * a reference argument it builds a variable node and records where the segment lay.
 */
#include "server/xml/remote_call_body.h"

#include <new>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/objects/value_text_reader.h"

namespace {

// segment() returns this for an out-of-range index, so callers always get a reference to a live
// empty string.
const vxstring kNoSegment;

// "1&" and the value, or "0&" when there is none.
bool writeValuePart(vxstring& out, const CScriptValue* value) {
    // Only serializeValue can make this fail; the case with no value always succeeds.
    if (value == nullptr) {
        serializeIntField(out, 0);
        return true;
    }
    serializeIntField(out, 1);
    return serializeValue(*value, out) != 0;
}

void readInt(char*& cursor, int& value) {
    if (!parseIntField(cursor, value))
        throw CDeserializeException();
}

}  // namespace

// ---------------------------------------------------------------- writer

vxstring& RemoteCallMessage::entry(int index) {
    // Growing to index+1 leaves skipped slots empty. For example, writing argument 3 into a
    // one-segment message resizes to 4, and body() adds nothing for slots 1 and 2.
    if (static_cast<size_t>(index) >= segments.size())
        segments.resize(static_cast<size_t>(index) + 1);
    return segments[static_cast<size_t>(index)];
}

bool RemoteCallMessage::writeHeader(const char* subroutineName) {
    // writeProcessFlag appends to this segment, so it must follow writeHeader: a later writeHeader
    // clears the flag, and the reader expects kind, name, then flag.
    vxstring& header = entry(0);
    header.clear();
    serializeIntField(header, 0);
    serializeTextField(header, vxstring(subroutineName != nullptr ? subroutineName : ""));
    return true;
}

bool RemoteCallMessage::writeProcessFlag(int flag) {
    serializeIntField(entry(0), flag);
    return true;
}

bool RemoteCallMessage::writeValueParam(int index, const CScriptValue* value) {
    // Index 0 is the header segment, so arguments start at 1.
    if (index < 1)
        return false;
    vxstring text;
    serializeIntField(text, 1);
    serializeIntField(text, index);
    if (!writeValuePart(text, value))
        return false;
    // The segment is built apart and stored only on success, so a failed value write leaves the
    // earlier text for this index unchanged.
    entry(index) = text;
    return true;
}

bool RemoteCallMessage::writeRefParam(int index, const ExprNode* variable,
                                      const CScriptValue* value) {
    if (index < 1 || variable == nullptr)
        return false;
    vxstring text;
    serializeIntField(text, 2);
    serializeIntField(text, index);
    // The field order is kind 2, index, the node's value type, its text, then the value part;
    // parse reads them in the same order.
    serializeIntField(text, variable->valueType);
    serializeTextField(text, variable->text);
    if (!writeValuePart(text, value))
        return false;
    entry(index) = text;
    return true;
}

const vxstring& RemoteCallMessage::segment(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= segments.size())
        return kNoSegment;
    return segments[static_cast<size_t>(index)];
}

std::string RemoteCallMessage::body() const {
    std::string text;
    for (const vxstring& part : segments)
        text.append(part.GetBufferPtr() != nullptr ? part.GetBufferPtr() : "",
                    static_cast<size_t>(part.length()));
    return text;
}

// ---------------------------------------------------------------- reader

RemoteParamRecord::~RemoteParamRecord() {
    discardNode();
}

void RemoteParamRecord::discardNode() {
    // Nulling the pointer lets a second call, such as the destructor after an explicit discard,
    // skip the delete.
    if (variable != nullptr)
        deleteExprNode(variable);
    variable = nullptr;
}

RemoteParamRecord* RemoteCallReader::newRecord(int index, int kind) {
    // The records are stored by index: anything outside the arguments a call
    // can have is malformed, before anything is allocated for it.
    if (index < 1 || index > kMaxRemoteParamIndex)
        throw CDeserializeException();
    // Slot 0 is never filled, so record(0) always reports nothing.
    if (static_cast<size_t>(index) >= records_.size())
        records_.resize(static_cast<size_t>(index) + 1);
    // A later segment of the same index replaces the earlier one.
    records_[static_cast<size_t>(index)].reset(new RemoteParamRecord);
    RemoteParamRecord* record = records_[static_cast<size_t>(index)].get();
    record->kind = kind;
    return record;
}

void RemoteCallReader::readValuePart(char*& cursor, RemoteParamRecord* record) {
    // Any nonzero flag counts as present; zero sets valueMissing and leaves value untouched.
    int present = 0;
    readInt(cursor, present);
    if (present == 0) {
        record->valueMissing = 1;
        return;
    }
    if (!deserializeValue(cursor, record->value))
        throw CDeserializeException();
}

bool RemoteCallReader::parse(const char* body) {
    // body_ holds a copy, so the cursor walks writable memory and the stored offsets stay valid
    // after the caller's buffer is gone.
    body_ = body != nullptr ? body : "";
    records_.clear();
    char* start = &body_[0];
    char* cursor = start;
    // Each field read advances the cursor, and any malformed field throws CDeserializeException,
    // so true is the only return. For example, "1&3&0&" is a value argument at index 3 with no
    // value.
    while (*cursor != '\0') {
        char* segmentBegin = cursor;
        int kind = 0;
        readInt(cursor, kind);
        if (kind == 0) {
            name_.clear();
            if (!parseTextField(cursor, name_))
                throw CDeserializeException();
            readInt(cursor, processFlag_);
        } else if (kind == 1) {
            int index = 0;
            readInt(cursor, index);
            readValuePart(cursor, newRecord(index, 1));
        } else if (kind == 2) {
            int index = 0;
            readInt(cursor, index);
            RemoteParamRecord* record = newRecord(index, 0);
            int valueType = 0;
            readInt(cursor, valueType);
            if (!parseTextField(cursor, record->name))
                throw CDeserializeException();
            readValuePart(cursor, record);
            // The offsets run from the kind field to the end of the value part, so receivedSegment
            // can cut the same text out of body_.
            record->segmentStart = static_cast<int>(segmentBegin - start);
            record->segmentLength = static_cast<int>(cursor - segmentBegin);
            if (!newLiteralNode(record->name, valueType, record->variable))
                throw std::bad_alloc();
            record->variable->operandKind = OPERAND_VARIABLE;
            record->variable->precedence = PREC_OPERAND;
        }
        // Any other kind carries nothing more: the next field is a kind again.
    }
    return true;
}

bool RemoteCallReader::record(int index, RemoteParamRecord*& out) const {
    out = nullptr;
    // Both a negative index and an index beyond the records give false with out set to null.
    if (index < 0 || static_cast<size_t>(index) >= records_.size())
        return false;
    out = records_[static_cast<size_t>(index)].get();
    return out != nullptr;
}

std::string RemoteCallReader::receivedSegment(const RemoteParamRecord& record) const {
    // Offsets that are unset or do not fit body_ give an empty string instead of a cut past the
    // end.
    if (record.segmentStart < 0 || record.segmentLength <= 0 ||
        static_cast<size_t>(record.segmentStart + record.segmentLength) > body_.size())
        return std::string();
    return body_.substr(static_cast<size_t>(record.segmentStart),
                        static_cast<size_t>(record.segmentLength));
}
