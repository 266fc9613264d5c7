// The call-attribute binders: values and arrays by value, variables by
// reference (the compiled node itself), the attribute slots of a call.

#include <gtest/gtest.h>

#include <string>

#include "server/compiler/expr_node.h"
#include "server/compiler/opcodes/call.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/param_map.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"

namespace call_binders_test {

namespace {

using runtime_kit::evalText;
using runtime_kit::Expr;
using runtime_kit::RuntimeTest;

// The caller's outgoingParams is the map the binders fill, and the callee reads it through PARAM.
// The callee is made a child of the caller before any test runs, and TearDown destroys it before
// the caller.
class CallBinderTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        caller_ = newRoot();
        callee_.reset(new CScriptContext);
        initChildContext(caller_.get(), callee_.get(), "/callee.kls");
        caller_->outgoingParams = new ParamMap;
    }
    void TearDown() override {
        callee_.reset();
        caller_.reset();
        RuntimeTest::TearDown();
    }
    ParamMap* params() { return caller_->outgoingParams; }
    // An expression evaluated in the callee.
    std::string inCallee(const char* text) { return evalText(*callee_, text); }
    // Evaluates in the caller, used to see writes made through a by-reference parameter.
    std::string inCaller(const char* text) { return evalText(*caller_, text); }

    std::unique_ptr<CScriptContext> caller_;
    std::unique_ptr<CScriptContext> callee_;
};

// Builds an array value of string elements in the given order.
CScriptValue arrayOf(std::initializer_list<const char*> texts) {
    ValueArray elements;
    for (const char* text : texts) {
        CScriptValue element;
        element.setString(text);
        elements.push_back(element);
    }
    CScriptValue value;
    value.setArray(elements);
    return value;
}

// Names match without regard to case. An array parameter reads as its first element unless
// indexed, and the stored list holds all three.
TEST_F(CallBinderTest, ValuesAndArraysByValue) {
    CScriptValue scalar;
    scalar.setInt(5);
    ASSERT_EQ(bindValueParam(caller_.get(), params(), "n", scalar, 0), 1);
    ASSERT_EQ(bindValueParam(caller_.get(), params(), "list", arrayOf({"a", "b", "c"}), 0), 1);
    EXPECT_EQ(inCallee("PARAM.n"), "5");
    EXPECT_EQ(inCallee("PARAM.N"), "5");
    // The array shows as the attribute's elements.
    EXPECT_EQ(inCallee("PARAM.list"), "a");
    EXPECT_EQ(inCallee("PARAM.list[1]"), "b");
    EXPECT_EQ(inCallee("PARAM.list[2]"), "c");
    EXPECT_EQ(params()->byValue.at(vxstring("list")).size(), 3u);
}

TEST_F(CallBinderTest, StoringIntoAPresentName) {
    CScriptValue value;
    value.setString("x");
    // Index 0 on an absent name starts a one-element list.
    ASSERT_EQ(storeValueParam(params(), "p", value, 0), 1);
    // Beyond the end: the list grows with empty values.
    value.setString("z");
    // Index 3 on a one-element list pads positions 1 and 2 with empty values, giving size 4.
    ASSERT_EQ(storeValueParam(params(), "P", value, 3), 1);
    const ValueArray& list = params()->byValue.at(vxstring("p"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_STREQ(list[0].asCString(), "x");
    EXPECT_STREQ(list[1].asCString(), "");
    EXPECT_STREQ(list[3].asCString(), "z");
    // An array replaces the whole list.
    ASSERT_EQ(storeValueParam(params(), "p", arrayOf({"q", "r"}), 0), 1);
    EXPECT_EQ(params()->byValue.at(vxstring("p")).size(), 2u);
    // A new name at an index gets empty values before it.
    ASSERT_EQ(storeValueParam(params(), "late", value, 2), 1);
    EXPECT_EQ(params()->byValue.at(vxstring("late")).size(), 3u);
    // A negative index is refused with 0.
    EXPECT_EQ(storeValueParam(params(), "neg", value, -1), 0);
}

TEST_F(CallBinderTest, ByReferenceBindsTheCompiledNode) {
    ASSERT_TRUE(assignVariableTextByName(caller_.get(), "v", "1"));
    ASSERT_TRUE(assignVariableTextByName(caller_.get(), "w", "2"));
    Expr v("v");
    Expr w("w");
    // Only the node pointer is stored, with ownsNode false, so v must outlive every use of the
    // parameter.
    ASSERT_EQ(bindReferenceParam(caller_.get(), params(), "r", v.get()), 1);
    EXPECT_EQ(params()->findReference("r")->node, v.get());
    EXPECT_FALSE(params()->findReference("r")->ownsNode);
    EXPECT_EQ(inCallee("PARAM.r"), "1");
    ASSERT_TRUE(assignVariableTextByName(callee_.get(), "PARAM.r", "changed"));
    // Writing PARAM.r in the callee writes through the node to the caller's v.
    EXPECT_EQ(inCaller("v"), "changed");
    // Binding the name again re-points it.
    ASSERT_EQ(bindReferenceParam(caller_.get(), params(), "R", w.get()), 1);
    EXPECT_EQ(params()->byReference.size(), 1u);
    EXPECT_EQ(inCallee("PARAM.r"), "2");
}

// Literals, sums, calls and negations are refused with 0, and the page then shows 16030; the page
// is cleared before the next case. A null node is refused too, and nothing is ever bound.
TEST_F(CallBinderTest, ByReferenceNeedsOneVariable) {
    const char* notVariables[] = {"5", "\"text\"", "v + 1", "Len(v)", "-v"};
    for (const char* text : notVariables) {
        Expr argument(text);
        ASSERT_TRUE(argument) << text;
        EXPECT_EQ(bindReferenceParam(caller_.get(), params(), "r", argument.get()), 0) << text;
        EXPECT_NE(pageOf(*caller_).page.find("16030"), std::string::npos) << text;
        pageOf(*caller_).page.clear();
    }
    EXPECT_EQ(bindReferenceParam(caller_.get(), params(), "r", nullptr), 0);
    EXPECT_TRUE(params()->byReference.empty());
}

// A kelcall's attribute slots, from the count slot on.
class AttributeSlots {
public:
    // Builds an OP_CALL instruction whose slots are the given expressions; the instruction owns
    // them and the destructor frees them all, so nodes bound by reference stay valid only while
    // this object lives.
    explicit AttributeSlots(std::initializer_list<const char*> texts) {
        instruction_ = newInstruction(OP_CALL, 1);
        interp_kit::List::setSlots(instruction_, texts);
    }
    ~AttributeSlots() { freeInstructionList(instruction_); }
    ExprNode** slots() const { return instruction_->slots; }
    int count() const { return instruction_->slotCount; }

private:
    Instruction* instruction_;
};

// The first slot, 6, counts the slots after it, read as triples of name, value and by-reference
// flag. Thus a is bound by value to 1 + 1 = 2, and r to the node in slots[5], which is v.
TEST_F(CallBinderTest, CallAttributesBindTriples) {
    ASSERT_TRUE(assignVariableTextByName(caller_.get(), "v", "old"));
    AttributeSlots call({"6", "a", "1 + 1", "0", "r", "v", "1"});
    ASSERT_EQ(bindCallAttributes(caller_.get(), params(), call.slots(), call.count()), 1);
    EXPECT_EQ(inCallee("PARAM.a"), "2");
    EXPECT_EQ(params()->findReference("r")->node, call.slots()[5]);
    ASSERT_TRUE(assignVariableTextByName(callee_.get(), "PARAM.r", "new"));
    EXPECT_EQ(inCaller("v"), "new");
}

// Each case gets a fresh map: a count of 6 with only three slots after it, a count that is not a
// number, a value that fails to evaluate, and a literal flagged by reference all return 0.
TEST_F(CallBinderTest, CallAttributeFailures) {
    const struct {
        const char* name;
        std::initializer_list<const char*> slots;
    } cases[] = {
        {"count beyond the slots", {"6", "a", "1", "0"}},
        {"count not a number", {"x", "a", "1", "0"}},
        {"value does not evaluate", {"3", "a", "nothere", "0"}},
        {"literal by reference", {"3", "a", "5", "1"}},
    };
    for (const auto& c : cases) {
        ParamMap fresh;
        AttributeSlots call(c.slots);
        EXPECT_EQ(bindCallAttributes(caller_.get(), &fresh, call.slots(), call.count()), 0)
            << c.name;
    }
    ParamMap none;
    AttributeSlots empty({"0"});
    // A count of 0 succeeds and binds nothing.
    EXPECT_EQ(bindCallAttributes(caller_.get(), &none, empty.slots(), empty.count()), 1);
    EXPECT_TRUE(none.byValue.empty());
}

}  // namespace

}  // namespace call_binders_test
