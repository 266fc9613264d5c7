// The SOAP tags' wiring: their own parsers and run-time handlers, and extra
// attributes have no bound.
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/opcodes/soap_call.h"
#include "server/compiler/opcodes/soap_decode.h"
#include "server/compiler/opcodes/soap_param.h"
#include "server/compiler/opcodes/soap_response.h"
#include "server/compiler/tags/soap_tags.h"
#include "server/runtime/interpreter.h"
#include "tests/compiler/parse_test_helpers.h"

namespace soap_tags_test {

namespace {

// Checks that each of the four SOAP opcodes has a row in the executor table and that each of the
// four SOAP tag descriptors is in the list of all tags. It then parses a param tag and a call tag
// that each carry a thousand extra attributes and checks the slots the parser gives them. Parsing
// goes through parseText and the parsed result's list. A null list fails the test and prints the
// parser's listing.
TEST(SoapTags, OwnParsersAndExecutors) {
    for (int opcode : {OP_SOAP_CALL, OP_SOAP_PARAM, OP_SOAP_RESPONSE, OP_SOAP_DECODE}) {
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
    }
    const std::vector<const TagDescriptor*>& all = allTagDescriptors();
    for (const TagDescriptor* tag : {&soapCallTagDescriptor, &soapParamTagDescriptor,
                                     &soapResponseTagDescriptor, &soapDecodeTagDescriptor}) {
        EXPECT_NE(std::find(all.begin(), all.end(), tag), all.end()) << tag->names;
    }
}

TEST(SoapTags, AThousandExtraAttributesHaveTheirSlots) {
    std::string extras;
    for (int i = 0; i < 1000; ++i)
        extras += " @a" + std::to_string(i) + "=" + std::to_string(i);
    // There is no cap on extra attributes: the count slot reads 1000, and the last slot, 2003,
    // holds the value of the last extra, 999.
    auto param = parseText("<kelSoapParam Name=p" + extras + ">", 0);
    ASSERT_NE(param->list(), nullptr) << param->listing;
    EXPECT_EQ(param->list()->slotCount, 2004);
    EXPECT_EQ(exprChainText(param->list()->slots[SoapParamSlot::ExtraCount]), "num 1000");
    EXPECT_EQ(exprChainText(param->list()->slots[2003]), "num 999");
    auto call = parseText("<kelSoapCall" + extras + "></kelSoapCall>", 0);
    ASSERT_NE(call->list(), nullptr) << call->listing;
    EXPECT_EQ(call->list()->slotCount, 2016);
    EXPECT_EQ(call->context.isSoapService, 0);
}

}  // namespace

}  // namespace soap_tags_test
