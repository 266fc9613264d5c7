// The Java bridge's type model and overload scores, and what the bridge does
// while no VM runs (no test process ever creates one: a VM lives as long as
// its process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/compiler/opcodes/object.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/core/base/script_value.h"
#include "server/objects/java_bridge.h"
#include "server/objects/java_objects.h"
#include "server/objects/java_wrapper.h"
#include "server/runtime/interpreter.h"

namespace java_types_test {

namespace {

// Copies a string the bridge allocated and then releases it with std::free, so every text helper
// tested here must return malloc'd memory; a null result becomes "(null)" so the comparison fails
// with a readable value instead of crashing.
std::string taken(char* text) {
    std::string copy = text != nullptr ? text : "(null)";
    std::free(text);
    return copy;
}

TEST(JavaTypes, TypeCodesAndTheirSignatureLetters) {
    struct Row {
        const char* name;
        int code;
        char letter;
    } rows[] = {
        {"void", JT_VOID, 'V'},
        {"boolean", JT_BOOLEAN, 'Z'},
        {"char", JT_CHAR, 'C'},
        {"byte", JT_BYTE, 'B'},
        {"short", JT_SHORT, 'S'},
        {"int", JT_INT, 'I'},
        {"long", JT_LONG, 'J'},
        {"float", JT_FLOAT, 'F'},
        {"double", JT_DOUBLE, 'D'},
        {"java.lang.Boolean", JT_BOOLEAN_OBJECT, 'L'},
        {"java.lang.Class", JT_CLASS, 'L'},
        {"java.lang.Integer", JT_INTEGER_OBJECT, 'L'},
        {"java.lang.Double", JT_DOUBLE_OBJECT, 'L'},
        {"java.lang.Object", JT_JAVA_OBJECT, 'L'},
        {"java.lang.String", JT_STRING, 'L'},
        {"java.lang.Short", JT_SHORT_OBJECT, 'L'},
        {"java.lang.Byte", JT_BYTE_OBJECT, 'L'},
        // Only the exact name counts.
        {"java.lang.StringBuffer", JT_OBJECT, 'L'},
        {"Int", JT_OBJECT, 'L'},
    };
    // Each name maps to a type code, and that code to its JNI signature letter. Every object type,
    // listed or not, gets 'L'. Any other name, even one that differs only in case such as "Int",
    // falls to JT_OBJECT.
    for (const Row& row : rows) {
        EXPECT_EQ(javaTypeCodeOf(row.name), row.code) << row.name;
        EXPECT_EQ(javaSignatureChar(row.code), row.letter) << row.name;
    }
    // Codes with no single letter of their own: an unknown type gives 'X', and an array gives only
    // '[', with no element type after it.
    EXPECT_EQ(javaSignatureChar(JT_UNKNOWN), 'X');
    EXPECT_EQ(javaSignatureChar(JT_ARRAY), '[');
}

TEST(JavaTypes, SignaturesOfParametersArraysAndMethods) {
    JavaClassInfo text, number, intArray, nested, voidType;
    text.name = const_cast<char*>("java.lang.String");
    text.typeCode = JT_STRING;
    number.name = const_cast<char*>("int");
    number.typeCode = JT_INT;
    intArray.name = const_cast<char*>("[I");
    intArray.typeCode = JT_ARRAY;
    intArray.element = &number;
    nested.name = const_cast<char*>("BridgeSample$Inner");
    nested.typeCode = JT_OBJECT;
    voidType.name = const_cast<char*>("void");
    voidType.typeCode = JT_VOID;
    // Object names have their dots turned into slashes and are wrapped as L...; while an array's
    // name is already a signature and comes out unchanged, as "[I" shows.
    EXPECT_EQ(taken(javaTypeSignature(&text)), "Ljava/lang/String;");
    EXPECT_EQ(taken(javaTypeSignature(&intArray)), "[I");
    EXPECT_EQ(taken(javaTypeSignature(&nested)), "LBridgeSample$Inner;");
    // A method signature puts the parameters in order inside parentheses, then the return type:
    // (String, int[], int) returning void gives "(Ljava/lang/String;[II)V".
    EXPECT_EQ(taken(javaMethodSignature({}, &text)), "()Ljava/lang/String;");
    EXPECT_EQ(taken(javaMethodSignature({&text, &intArray, &number}, &voidType)),
              "(Ljava/lang/String;[II)V");
    // Nothing is freed through these stack descriptions.
    for (JavaClassInfo* info : {&text, &number, &intArray, &nested, &voidType}) {
        info->name = nullptr;
        info->element = nullptr;
    }
}

TEST(JavaTypes, ArgumentScoresRankTheOverloads) {
    // Script types across: integer, double, text, object.
    struct Row {
        int code;
        int scores[4];
    } rows[] = {
        {JT_UNKNOWN, {0, 0, 0, 0}},       {JT_VOID, {0, 0, 0, 0}},
        {JT_BOOLEAN, {6, 7, 8, 0}},       {JT_BOOLEAN_OBJECT, {6, 7, 8, 0}},
        {JT_CHAR, {5, 6, 2, 0}},          {JT_BYTE, {5, 6, 3, 0}},
        {JT_SHORT, {2, 3, 4, 0}},         {JT_LONG, {2, 3, 4, 0}},
        {JT_INT, {1, 3, 4, 0}},           {JT_INTEGER_OBJECT, {1, 3, 4, 0}},
        {JT_FLOAT, {3, 2, 4, 0}},         {JT_DOUBLE, {3, 1, 4, 0}},
        {JT_DOUBLE_OBJECT, {3, 1, 4, 0}}, {JT_ARRAY, {0, 0, 0, 1}},
        {JT_OBJECT, {0, 0, 0, 1}},        {JT_CLASS, {0, 0, 0, 1}},
        {JT_JAVA_OBJECT, {0, 0, 0, 1}},   {JT_STRING, {4, 4, 1, 0}},
        {JT_SHORT_OBJECT, {0, 0, 0, 0}},  {JT_BYTE_OBJECT, {0, 0, 0, 0}},
    };
    // The column order of each row's scores follows this array. A lower score is a better fit and
    // 0 means no fit: the integer 3 scores 1 against int and 3 against double, so the (int)
    // overload wins.
    const int scriptTypes[4] = {VT_INT, VT_DOUBLE, VT_STRING, VT_OBJECT};
    for (const Row& row : rows) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(javaArgumentScore(scriptTypes[i], row.code), row.scores[i])
                << "code " << row.code << ", script type " << scriptTypes[i];
        // Whatever the parameter type, an array argument scores 0.
        EXPECT_EQ(javaArgumentScore(VT_ARRAY, row.code), 0) << "an array fits nothing";
    }

    // (int) against (double): the integer 3 scores 1 against 3.
    JavaClassInfo intType, doubleType;
    intType.typeCode = JT_INT;
    doubleType.typeCode = JT_DOUBLE;
    JavaMethodInfo byInt, byDouble;
    byInt.parameters = {&intType};
    byDouble.parameters = {&doubleType};
    int score = 0;
    // With one parameter, the score written back is that argument's own score. The call returns
    // false when the argument count differs or when an argument cannot fit, as with an object
    // passed to an int.
    ASSERT_TRUE(scoreJavaArguments(&byInt, {VT_INT}, score));
    EXPECT_EQ(score, 1);
    ASSERT_TRUE(scoreJavaArguments(&byDouble, {VT_INT}, score));
    EXPECT_EQ(score, 3);
    EXPECT_FALSE(scoreJavaArguments(&byInt, {VT_INT, VT_INT}, score)) << "the count must match";
    EXPECT_FALSE(scoreJavaArguments(&byInt, {VT_OBJECT}, score)) << "an object fits no int";
}

TEST(JavaTypes, TextHelpers) {
    // dupCString maps null to null rather than to an empty copy.
    EXPECT_EQ(taken(dupCString("java.lang")), "java.lang");
    EXPECT_EQ(dupCString(nullptr), nullptr);
    EXPECT_EQ(taken(formatCString("L%s;", "a/B")), "La/B;");
    EXPECT_EQ(formatCString("%s", ""), nullptr) << "an empty result is no text";
    char name[] = "java.lang.String";
    // Works in place, so it needs a writable buffer; that is why it is given a char array and not
    // a literal.
    dotsToSlashes(name);
    EXPECT_STREQ(name, "java/lang/String");
}

TEST(JavaTypes, WithoutAVmNothingReachesJava) {
    {
        // The test process never creates a VM, so the scope holds no environment. loadJavaClass
        // then fails and leaves its message on the scope.
        JavaEnvScope scope;
        EXPECT_EQ(scope.env(), nullptr);
        JavaClassInfo* info = nullptr;
        EXPECT_FALSE(loadJavaClass(scope, "java/lang/String", info));
        EXPECT_EQ(scope.error(), "JVM is not initialized correctly");
    }
    EXPECT_FALSE(javaVmRunning());
    // With no VM library configured, the recorded reason is the one for an unset JavaVmDll.
    EXPECT_EQ(javaVmUnavailableReason(), "[Main] JavaVmDll is not set");
    EXPECT_EQ(newJavaObject(nullptr, "java/lang/StringBuffer"), nullptr);

    // A wrapper that holds no Java object converts to nothing; its text
    // stays empty.
    CZarvJavaWrapper* unbound = new CZarvJavaWrapper();
    CScriptValue value;
    value.setObject(unbound);
    EXPECT_EQ(isJavaWrapper(unbound), 1);
    vxstring text;
    // With no Java object behind it, a wrapper converts to nothing: each conversion returns 0 or
    // false, and the value that holds the wrapper reads as empty text.
    EXPECT_EQ(javaToString(unbound, text), 0);
    EXPECT_STREQ(value.asCString(), "");
    double number = 1;
    EXPECT_EQ(javaToDouble(unbound, number), 0);
    CScriptValue array;
    EXPECT_FALSE(javaArrayToValue(unbound, array));
    CScriptValue type;
    type.setString("int");
    EXPECT_FALSE(valueToJavaArray(type, 2, nullptr, array));
    CScriptValue out;
    // Without a VM, even "init" cannot be called.
    EXPECT_FALSE(unbound->callNamedMethod(nullptr, "init", nullptr, 0, out));
}

TEST(JavaTypes, KelobjectHasItsOwnParserAndExecutor) {
    // The kelobject tag must dispatch to OP_OBJECT, and that opcode must have a row in the
    // executor table.
    const TagDispatchEntry* entry = findTagEntry("kelobject");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->opcode, OP_OBJECT);
    EXPECT_NE(findExecutorRow(OP_OBJECT), nullptr);
}

}  // namespace

}  // namespace java_types_test
