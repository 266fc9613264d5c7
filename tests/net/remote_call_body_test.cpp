// The remote-call body in process: the writer's bytes for arguments as a
// kelsubcall compiles them, the reader over well-formed and malformed
// bodies (hostile counts and nesting included), and the peer list.
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/xml/remote_call_body.h"
#include "server/xml/remote_call_client.h"
#include "server/xml/remote_call_peers.h"
#include "tests/runtime/runtime_kit.h"

namespace remote_call_body_test {

namespace {

using runtime_kit::Expr;

// The slots of a kelsubcall from its count slot on: the count, then each
// argument compiled as the tag compiles it.
class CallArguments {
public:
    // Slot 0 is an integer literal node holding the argument count, so {"5", "Total"} puts "2"
    // there. Slots 1 to n point at nodes owned by the Expr objects, so count() is n + 1, which is
    // 3 for two arguments.
    explicit CallArguments(std::initializer_list<const char*> arguments) {
        ExprNode* count = nullptr;
        std::string text = std::to_string(arguments.size());
        EXPECT_TRUE(newLiteralNode(text.c_str(), VT_INT, count));
        slots_.push_back(count);
        for (const char* argument : arguments) {
            exprs_.emplace_back(new Expr(argument));
            slots_.push_back(exprs_.back()->get());
        }
    }
    // Only the count node is built here; the argument nodes are left to the Expr objects held in
    // exprs_.
    ~CallArguments() { deleteExprNode(slots_[0]); }
    ExprNode** slots() { return slots_.data(); }
    int count() const { return static_cast<int>(slots_.size()); }
    // Index 0 is the count slot, so argument(i) matches the 1-based parameter index written in the
    // body.
    ExprNode* argument(int i) const { return slots_[static_cast<size_t>(i)]; }

private:
    std::vector<ExprNode*> slots_;
    std::vector<std::unique_ptr<Expr>> exprs_;
};

class RemoteCallWriterTest : public runtime_kit::RuntimeTest {};

TEST_F(RemoteCallWriterTest, ArgumentsAsCompiledGoByValueOrByReference) {
    auto context = newRoot();
    CScriptValue seven;
    seven.setInt(7);
    ASSERT_TRUE(assignVariableByName(context.get(), "Total", seven));

    // 5 #Total#: a literal by value, a single variable by reference. A
    // number literal compiles as a real number.
    CallArguments arguments({"5", "Total"});
    // The header is "0&Add&" and the flag is "0&". A by-value segment is kind 1, its index, 1 for
    // present, a type code and the value: "1&1&1&2&5.000000&". A by-reference segment is kind 2,
    // its index, the node's type code, the name, then presence, type and value:
    // "2&2&code&Total&1&1&7&".
    RemoteCallMessage message("http://127.0.0.1/lib.kls");
    ASSERT_TRUE(message.writeHeader("Add"));
    ASSERT_TRUE(message.writeProcessFlag(0));
    ASSERT_TRUE(writeCallArguments(context.get(), arguments.slots(), arguments.count(), message));
    // The reference segment carries the compiled node's own valueType, so the expected text takes
    // it from the node instead of a fixed number.
    const std::string code = std::to_string(arguments.argument(2)->valueType);
    EXPECT_EQ(message.body(), "0&Add&0&1&1&1&2&5.000000&2&2&" + code + "&Total&1&1&7&");
    // segment(2) is the second argument's segment, which here is also the last one in the body.
    EXPECT_EQ(std::string(message.segment(2)), "2&2&" + code + "&Total&1&1&7&");

    // The integer 5 and Total holding the integer 7, segment by segment.
    CScriptValue five;
    five.setInt(5);
    RemoteCallMessage integers;
    ASSERT_TRUE(integers.writeHeader("Add"));
    ASSERT_TRUE(integers.writeProcessFlag(0));
    // Here the values are given directly, so 5 goes as type 1, the integer, where the compiled
    // literal above went as type 2 with 5.000000.
    ASSERT_TRUE(integers.writeValueParam(1, &five));
    ASSERT_TRUE(integers.writeRefParam(2, arguments.argument(2), &seven));
    EXPECT_EQ(integers.body(), "0&Add&0&1&1&1&1&5&2&2&" + code + "&Total&1&1&7&");

    // A bare word is a string literal and an expression of several nodes a
    // value: both go by value.
    CallArguments values({"\"Total\"", "Total & \"x\""});
    // No header is written, so the body holds only parameter segments. "Total" is the string Total
    // (type 3), and Total & "x" evaluates to 7x. Both go as kind 1, at indexes 1 and 2.
    RemoteCallMessage second;
    ASSERT_TRUE(writeCallArguments(context.get(), values.slots(), values.count(), second));
    EXPECT_EQ(second.body(), "1&1&1&3&Total&1&2&1&3&7x&");

    // A variable that does not exist goes without a value and no error.
    CallArguments missing({"x"});
    RemoteCallMessage third;
    ASSERT_TRUE(writeCallArguments(context.get(), missing.slots(), missing.count(), third));
    // For the missing x, the presence field is 0 and no type or value follows. The checks below
    // show that no error code was set and no page text was written.
    EXPECT_EQ(third.body(), "2&1&" + std::to_string(missing.argument(1)->valueType) + "&x&0&");
    EXPECT_EQ(errorField(*context, "ERRORCODE"), "<absent>");
    EXPECT_EQ(pageOf(*context).page, "");
}

TEST(RemoteCallMessage, NamesAreUrlEncoded) {
    RemoteCallMessage message;
    ASSERT_TRUE(message.writeHeader("a b&c"));
    ASSERT_TRUE(message.writeProcessFlag(1));
    EXPECT_EQ(message.body(), "0&a%20b%26c&1&");
}

// ---------------------------------------------------------------- reader

TEST(RemoteCallReader, WellFormedBodies) {
    {
        RemoteCallReader reader;
        // A header alone: the name Add, flag 0 and no parameters.
        ASSERT_TRUE(reader.parse("0&Add&0&"));
        EXPECT_EQ(reader.paramCount(), 0);
        EXPECT_EQ(std::string(reader.subroutineName()), "Add");
        EXPECT_EQ(reader.processFlag(), 0);
    }
    {
        RemoteCallReader reader;
        // An empty body parses as a call with no parameters.
        ASSERT_TRUE(reader.parse(""));
        EXPECT_EQ(reader.paramCount(), 0);
    }
    {
        // The same index twice: the later segment wins. An unknown kind is
        // passed over.
        RemoteCallReader reader;
        // Both %20 and + in the name decode to spaces. The 7 between the two segments is the
        // unknown kind, and the segment after it still replaces index 1's value 5 with 9. Indexes
        // start at 1, so records 0 and 2 do not exist.
        ASSERT_TRUE(reader.parse("0&a%20b+c&1&1&1&1&1&5&7&1&1&1&1&9&"));
        EXPECT_EQ(std::string(reader.subroutineName()), "a b c");
        EXPECT_EQ(reader.processFlag(), 1);
        ASSERT_EQ(reader.paramCount(), 1);
        RemoteParamRecord* record = nullptr;
        ASSERT_TRUE(reader.record(1, record));
        EXPECT_EQ(record->kind, 1);
        EXPECT_EQ(record->value.asInt(), 9);
        EXPECT_FALSE(reader.record(0, record));
        EXPECT_FALSE(reader.record(2, record));
    }
    {
        // A reference segment: its variable node, and its bytes as received.
        const std::string body = "0&f&0&2&3&0&Total&1&1&7&2&1&12&x&0&";
        RemoteCallReader reader;
        ASSERT_TRUE(reader.parse(body.c_str()));
        EXPECT_EQ(reader.paramCount(), 3);
        RemoteParamRecord* record = nullptr;
        EXPECT_FALSE(reader.record(2, record));
        ASSERT_TRUE(reader.record(3, record));
        EXPECT_EQ(record->kind, 0);
        EXPECT_EQ(record->valueMissing, 0);
        EXPECT_EQ(record->value.asInt(), 7);
        ASSERT_NE(record->variable, nullptr);
        EXPECT_EQ(std::string(record->variable->text), "Total");
        EXPECT_EQ(record->variable->operandKind, OPERAND_VARIABLE);
        // receivedSegment returns the segment's bytes as they arrived, from its kind field on.
        EXPECT_EQ(reader.receivedSegment(*record), "2&3&0&Total&1&1&7&");
        ASSERT_TRUE(reader.record(1, record));
        EXPECT_EQ(record->valueMissing, 1);
        EXPECT_EQ(record->variable->valueType, 12);
        EXPECT_EQ(reader.receivedSegment(*record), "2&1&12&x&0&");
    }
}

TEST(RemoteCallReader, MalformedBodiesAreRefused) {
    // After a present value for index 1, each "10&1&" is an array (type 10) of one element, which
    // is itself an array. The reader must throw rather than follow the nesting.
    std::string deep = "0&f&0&1&1&1&";
    for (int i = 0; i < 100000; ++i)
        deep += "10&1&";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"integer without its &", "0&f&0&1&1&1&1&5"},
        {"header without its flag", "0&f&"},
        {"value present but missing", "0&f&0&1&1&1&"},
        {"unknown value type", "0&f&0&1&1&1&4&5&"},
        {"index 0", "0&f&0&1&0&1&1&5&"},
        {"index -1", "0&f&0&1&-1&1&1&5&"},
        {"index 1025", "0&f&0&2&1025&0&x&0&"},
        {"index 2147483647", "0&f&0&1&2147483647&0&"},
        {"arrays nested 100,000 deep", deep},
        {"array count of 1,000,000,000", "0&f&0&1&1&1&10&1000000000&1&1&1&"},
    };
    // A false return does not pass: every case must throw CDeserializeException.
    for (const auto& c : cases) {
        RemoteCallReader reader;
        EXPECT_THROW(reader.parse(c.body.c_str()), CDeserializeException) << c.name;
    }
    // Index 1024 is the last one a body may name.
    RemoteCallReader reader;
    // A value segment with presence 0 at index 1024 is accepted. paramCount becomes 1024 although
    // only one segment came.
    ASSERT_NO_THROW(reader.parse("0&f&0&1&1024&0&"));
    EXPECT_EQ(reader.paramCount(), 1024);
}

// ---------------------------------------------------------------- peers

TEST(RemoteCallPeers, ListsAddressesAndPrefixes) {
    const struct {
        const char* list;
        const char* address;
        bool allowed;
    } cases[] = {
        {"", "127.0.0.1", true},
        {"", "127.200.3.4", true},
        {"", "::1", true},
        {"  ", "10.1.2.3", false},
        {"", "::ffff:127.0.0.1", true},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.1.2.3", false},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"127.0.0.1", "10.1.2.3", false},
        {"192.168.1.7, 10.1.2.3", "10.1.2.3", true},
        {"*", "203.0.113.9", true},
        {"10.0.0.0/8,*", "2001:db8::1", true},
        {"2001:db8::/32", "2001:db8:1::5", true},
        {"2001:db8::/32", "2001:db9::5", false},
        {"10.0.0.0/33", "10.1.2.3", false},
        {"10.0.0.0/", "10.1.2.3", false},
        {"not-an-address", "10.1.2.3", false},
        {"10.0.0.0/8", "", false},
        {"10.0.0.0/8", "10.1.2.3.4", false},
        {"0.0.0.0/0", "198.51.100.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remoteCallPeerAllowed(c.list, c.address), c.allowed)
            << "[" << c.list << "] " << c.address;
    }
    // A null address is refused even under the empty list that lets loopback in.
    EXPECT_FALSE(remoteCallPeerAllowed("", nullptr));
    // A * entry makes the list open; a prefix alone does not.
    EXPECT_TRUE(remoteCallPeersOpen("10.0.0.0/8, *"));
    EXPECT_FALSE(remoteCallPeersOpen("10.0.0.0/8"));
}

}  // namespace

}  // namespace remote_call_body_test
