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

// Allocation meter: every operator new of this program is counted while a
// meter runs. The replacement pairs malloc with free, which g++ cannot see
// through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace form_memory_test {
namespace {
bool g_metering = false;
size_t g_allocations = 0;
size_t g_bytes = 0;

struct AllocationMeter {
    AllocationMeter() {
        g_allocations = 0;
        g_bytes = 0;
        g_metering = true;
    }
    ~AllocationMeter() { g_metering = false; }
};
}  // namespace
}  // namespace form_memory_test

void* operator new(size_t size) {
    if (form_memory_test::g_metering) {
        ++form_memory_test::g_allocations;
        form_memory_test::g_bytes += size;
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace form_memory_test {

namespace {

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
        {
            AllocationMeter meter;
            cgi.GetFormTuples(body.c_str());
        }
        EXPECT_LT(g_bytes, 3 * body.size()) << fields << " fields";
        EXPECT_LT(g_allocations, 50u) << fields << " fields";
        ASSERT_EQ(static_cast<size_t>(fields), cgi.formList.size());
        EXPECT_STREQ("k000000", cgi.formList[0].name);
        EXPECT_STREQ("9", cgi.formList[fields - 1].value);
    }
}

}  // namespace

}  // namespace form_memory_test
