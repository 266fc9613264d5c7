// What a url-encoded form costs the front ends: parsing a body of many short
// fields allocates a small multiple of the body, in a few blocks, however
// many fields it holds (a heap block per name and value made a body of a
// million fields cost some sixty times its size). The parsed pairs are the
// same either way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "frontends/cgi_request.h"
#include "tests/support/allocation_meter.h"

namespace form_memory_test {

namespace {

using zarvtest::AllocationMeter;

// "k000000=0&k000001=1&...": ten bytes a field.
std::string manyFields(int fields) {
    std::string body;
    char piece[32];
    for (int i = 0; i < fields; ++i) {
        std::snprintf(piece, sizeof piece, "%sk%06d=%d", i ? "&" : "", i, i % 10);
        body += piece;
    }
    return body;
}

TEST(FormMemory, ManyShortFieldsCostASmallMultipleOfTheBodyInFewBlocks) {
    for (int fields : {1000, 100000}) {
        std::string body = manyFields(fields);
        zfe::cgiClass cgi;
        zarvtest::AllocationCounts used;
        {
            AllocationMeter meter;
            cgi.GetFormTuples(body.c_str());
            used = meter.counts();
        }
        EXPECT_GT(used.allocations, 0u) << "the meter saw the parse";
        EXPECT_LT(used.bytes, 3 * body.size()) << fields << " fields";
        EXPECT_LT(used.allocations, 50u) << fields << " fields";
        ASSERT_EQ(static_cast<size_t>(fields), cgi.formList.size());
        EXPECT_STREQ("k000000", cgi.formList[0].name);
        EXPECT_STREQ("9", cgi.formList[fields - 1].value);
    }
}

}  // namespace

}  // namespace form_memory_test
