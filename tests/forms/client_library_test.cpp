// The client-side validation library under node: the four groups as the
// header block writes them, the cases of each function and a generated
// check function over small form objects with a stub alert.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "server/runtime/client_library.h"
#include "server/executors/form_exec.h"

namespace client_library_test {

namespace {

// Runs the program under node; its standard output, or "<no node>".
std::string runNode(const std::string& program) {
    // mkstemp creates the file and opens it. The descriptor is closed at once, and the program is
    // written through an ofstream instead.
    char path[] = "/tmp/zarv-forms-js-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "<no file>";
    close(fd);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << program;
    }
    // Node's error output is merged into the captured text, so a script error shows up in the
    // comparison. A nonzero exit adds "<exit>".
    std::string command = std::string("node ") + path + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        if (pclose(pipe) != 0)
            output += "<exit>";
    }
    std::remove(path);
    return output;
}

// The four groups are appended in order 0 to 3, as the header block writes them.
std::string library() {
    vxstring text;
    for (int group = 0; group < 4; ++group)
        appendClientLibraryGroup(group, text);
    return static_cast<const char*>(text);
}

// Node counts as present when "node --version" exits with status 0.
bool haveNode() {
    return std::system("node --version > /dev/null 2>&1") == 0;
}

struct Case {
    const char* expression;
    const char* result;
};

TEST(ClientLibrary, FunctionsAnswerAsTheGeneratedChecksExpect) {
    if (!haveNode())
        GTEST_SKIP() << "node is not installed (scripts/install-deps.sh)";
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. With "yy", 03 means 2003
    // and 75 means 1975. A '|' separates alternative formats or masks. An empty value passes every
    // check except a required one. An unknown field type makes hasValue give undefined.
    const Case cases[] = {
        {"_Zarv_checkdate('2/30/2004', 'mm/dd/yyyy')", "false"},
        {"_Zarv_checkdate('2/29/2004', 'mm/dd/yyyy')", "true"},
        {"_Zarv_checkdate('2/29/1900', 'mm/dd/yyyy')", "false"},
        {"_Zarv_checkdate('2/29/03', 'mm/dd/yy')", "false"},  // 2003: no leap year
        {"_Zarv_checkdate('2/29/04', 'mm/dd/yy')", "true"},
        {"_Zarv_checkdate('2/29/75', 'mm/dd/yy')", "false"},  // 1975
        {"_Zarv_checkdate('2/29/76', 'mm/dd/yy')", "true"},   // 1976
        {"_Zarv_checkdate('1/2/2003', 'mm/dd/yy')", "false"},
        {"_Zarv_checkdate('12/2004', 'mm/yyyy|mm/dd/yyyy')", "true"},
        {"_Zarv_checkdate('12/1/2004', 'mm/yyyy|mm/dd/yyyy')", "true"},
        {"_Zarv_checkdate('13/2004', 'mm/yyyy|mm/dd/yyyy')", "false"},
        {"_Zarv_checkdate('2004', 'yyyy')", "false"},  // no month in the format
        {"_Zarv_checkdate('1/2/2004x', 'mm/dd/yyyy')", "false"},
        {"_Zarv_checkdate('', 'mm/dd/yyyy')", "true"},
        {"_Zarv_checknumber('-1.5')", "true"},
        {"_Zarv_checknumber('1.5 ')", "true"},
        {"_Zarv_checknumber('1..5')", "false"},
        {"_Zarv_checknumber(' 1')", "false"},
        {"_Zarv_checknumber('1a')", "false"},
        {"_Zarv_checknumber('5 5')", "true"},
        {"_Zarv_checknumber('55 5')", "false"},
        {"_Zarv_checkinteger('3.0')", "false"},
        {"_Zarv_checkinteger('-3')", "true"},
        {"_Zarv_checkinteger('.5')", "true"},
        {"_Zarv_checkrange('15', 1, 10)", "false"},
        {"_Zarv_checkrange('7', 1, 10)", "true"},
        {"_Zarv_checkrange('-7', null, 10)", "true"},
        {"_Zarv_checkrange('', 1, 10)", "true"},
        {"_Zarv_checkmask('555-1234', '000-0000')", "true"},
        {"_Zarv_checkmask('555-123', '000-0000')", "false"},
        {"_Zarv_checkmask('A12', 'Z?')", "true"},
        {"_Zarv_checkmask('AB12', 'Z?')", "false"},
        {"_Zarv_checkmask('x', '0|Z')", "true"},
        {"_Zarv_checkmask('x', '')", "false"},
        {"_Zarv_checkmask('', '0')", "true"},
        {"_Zarv_checkmask('a\\\\b', 'a\\\\b')", "true"},  // a backslash is plain here
        {"_Zarv_hasValue({value: ''}, 'TEXT')", "false"},
        {"_Zarv_hasValue(null, 'PASSWORD')", "false"},
        {"_Zarv_hasValue({value: 'x'}, 'TEXT')", "true"},
        {"_Zarv_hasValue({length: 2, options: [{selected: false}, {selected: true}]}, 'SELECT')",
         "true"},
        {"_Zarv_hasValue({length: 1, options: [{selected: false}]}, 'SELECT')", "false"},
        {"_Zarv_hasValue({length: 2, 0: {checked: false}, 1: {checked: false}}, 'RADIO')", "false"},
        {"_Zarv_hasValue({length: 2, 0: {checked: false}, 1: {checked: true}}, 'CHECKBOX')",
         "true"},
        {"_Zarv_hasValue({value: ''}, 'HIDDEN')", "undefined"},
    };
    std::string program = library();
    std::string expected;
    for (const Case& c : cases) {
        // String() makes true, false and undefined print as words, one line per case.
        program += "console.log(String(" + std::string(c.expression) + "));\n";
        expected += std::string(c.expression) + " " + c.result + "\n";
    }
    std::string output = runNode(program);
    // Pair each answer with its expression so that a failure names it.
    std::string got;
    // Each case takes the next line of output. Once the output runs out, every remaining case gets
    // "<missing>", so a crash partway through shows which expressions got no answer.
    size_t at = 0;
    for (const Case& c : cases) {
        size_t end = output.find('\n', at);
        got += std::string(c.expression) + " " +
               (end == std::string::npos ? "<missing>" : output.substr(at, end - at)) + "\n";
        at = end == std::string::npos ? output.size() : end + 1;
    }
    EXPECT_EQ(got, expected) << output;
}

TEST(ClientLibrary, GeneratedCheckRefusesAnEmptyRequiredField) {
    if (!haveNode())
        GTEST_SKIP() << "node is not installed (scripts/install-deps.sh)";
    // This builds a check function in the generated shape: required, then integer, then range with
    // a minimum of 1 and no maximum. The first check that fails alerts its message and returns
    // false, so each run shows at most one alert. '' fails the required check, '1.5' fails the
    // integer check, '0' fails the range check, and '42' passes all three.
    vxstring code("function  _Zarv_checkForm_1(_ZV_this)\n{\n");
    appendRequiredCheck(code, "_Zarv_hasValue", "_Zarv_onError", "age", "TEXT", "Age?");
    appendValueCheck(code, "_Zarv_checkinteger", "_Zarv_onError", "age", "Whole age?");
    appendRangeCheck(code, "_Zarv_checkrange", "_Zarv_onError", "age", "1", "null", "Positive?");
    code += "  return true;\n}\n";
    // alert is replaced by a function that collects the messages, and run() clears the list before
    // each call.
    std::string program = "var alerts = [];\nfunction alert(text) { alerts.push(text); }\n" +
                          library() + static_cast<const char*>(code) +
                          "function run(value) {\n"
                          "  alerts = [];\n"
                          "  var result = _Zarv_checkForm_1({age: {value: value}});\n"
                          "  console.log(result + ' ' + JSON.stringify(alerts));\n"
                          "}\n"
                          "run(''); run('1.5'); run('0'); run('42');\n";
    EXPECT_EQ(runNode(program),
              "false [\"Age?\"]\nfalse [\"Whole age?\"]\nfalse [\"Positive?\"]\ntrue []\n");
}

}  // namespace

}  // namespace client_library_test
