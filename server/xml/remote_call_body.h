// The body of a remote call between servers (content type "text/zarvrpc"):
// a flat run of "&"-ended fields in the value text form of the script value.
// A request is a header segment (0, subroutine name, process flag) and one
// segment per argument; a reply is a run of reference segments only.
//
//   value segment      1 & index & (1 & value | 0) &
//   reference segment  2 & index & value-type code & name & (1 & value | 0) &
//
// The writer keeps each segment as a text of its own, so that the serving
// side can compare a reference parameter's new segment byte for byte with
// the one it received. The reader turns a body into one record per index.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/script_value.h"

struct ExprNode;

// A request body could not be built (an argument or the time-out failed to
// evaluate, a field could not be written).
class CSerializeException {};
// A body is malformed.
class CDeserializeException {};

// Parameter indexes count the call's arguments from 1. A body naming a
// higher one is malformed: the reader stores its records by index.
constexpr int kMaxRemoteParamIndex = 1024;

class RemoteCallMessage {
public:
    explicit RemoteCallMessage(const char* url = nullptr) : url(url != nullptr ? url : "") {}

    // Entry 0 becomes the header's kind and the name; the flag follows it.
    bool writeHeader(const char* subroutineName);
    bool writeProcessFlag(int flag);
    // Entry `index` (the list grows as needed) gets the parameter's segment;
    // `value` null writes "no value".
    bool writeValueParam(int index, const CScriptValue* value);
    bool writeRefParam(int index, const ExprNode* variable, const CScriptValue* value);

    // "" for an entry never written.
    const vxstring& segment(int index) const;
    int segmentCount() const { return static_cast<int>(segments.size()); }
    // Every entry in index order.
    std::string body() const;

    int secure = 0;    // never set: a URL's scheme chooses the client
    int timeout = -1;  // -1: the HTTP client's default
    std::vector<vxstring> segments;
    std::string url;

private:
    vxstring& entry(int index);
};

struct RemoteParamRecord {
    RemoteParamRecord() = default;
    ~RemoteParamRecord();
    RemoteParamRecord(const RemoteParamRecord&) = delete;
    RemoteParamRecord& operator=(const RemoteParamRecord&) = delete;

    // Frees the variable node (a by-value binding has no use for it).
    void discardNode();

    int kind = -1;         // 1 value parameter, 0 reference parameter
    int valueMissing = 0;  // 1 when the segment carried no value
    CScriptValue value;
    vxstring name;  // reference parameters
    // The received name as a variable operand carrying the received
    // value-type code; owned by the record (reference parameters).
    ExprNode* variable = nullptr;
    int segmentStart = 0;  // where a reference segment lies in the body
    int segmentLength = 0;
};

class RemoteCallReader {
public:
    // Reads the whole body (a C text: it ends at the first zero byte).
    // Throws CDeserializeException when a field is malformed; an empty body
    // gives no records and succeeds.
    bool parse(const char* body);

    const vxstring& subroutineName() const { return name_; }
    int processFlag() const { return processFlag_; }
    // The highest parameter index read.
    int paramCount() const { return records_.empty() ? 0 : static_cast<int>(records_.size()) - 1; }
    // False when no record was read for the index.
    bool record(int index, RemoteParamRecord*& out) const;
    // The bytes of a reference record's segment as received.
    std::string receivedSegment(const RemoteParamRecord& record) const;

private:
    RemoteParamRecord* newRecord(int index, int kind);
    void readValuePart(char*& cursor, RemoteParamRecord* record);

    std::string body_;
    vxstring name_;
    int processFlag_ = 0;
    std::vector<std::unique_ptr<RemoteParamRecord>> records_;
};
