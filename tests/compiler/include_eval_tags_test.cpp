// kelinclude, keleval and kelrunscript at compile time: the header-statement
// count each adds, the descriptors against the opcode contract, and the
// compile partners called directly. The slot layouts and messages are
// pinned by the compile-dump fixtures cases/inc_*.kls.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/compiler/chain_printer.h"
#include "server/compiler/opcode_info.h"
#include "server/compiler/opcodes/eval.h"
#include "server/compiler/opcodes/include.h"
#include "server/compiler/opcodes/run_script.h"
#include "server/compiler/tags/eval_tags.h"
#include "server/compiler/tags/include_tags.h"
#include "tests/compiler/parse_test_helpers.h"

namespace include_eval_tags_test {

namespace {

// One page text and the number of header statements its compile must leave in the context.
struct HeaderCase {
    const char* text;
    int headers;
};

// The count rises for each kelinclude and kelrunscript but not for keleval, even for tags with no
// attributes; in the five-tag row only the include and the runscript count, giving 2.
TEST(IncludeEvalTags, HeaderStatementsCountIncludeAndRunScriptButNotEval) {
    const HeaderCase cases[] = {
        {"<kelinclude template=a.kls>", 1},
        {"<kelrunscript ScriptVar=#s# RetVar=r>", 1},
        {"<keleval CodeVar=#c# Ret=r>", 0},
        {"<kelinclude><kelrunscript><keleval>", 2},
        // One each of the five tags of the run-time statements of this area.
        {"<kelinclude template=a.kls>\n<keleval CodeVar=#c# Ret=r>\n"
         "<kelrunscript ScriptVar=#s#>\n<kelvarexistcheck On>\n<kelbeep>\n",
         2},
    };
    for (const HeaderCase& row : cases) {
        SCOPED_TRACE(row.text);
        // The second argument turns hash mode off. Each text must compile without a failure before
        // its count is compared.
        auto parsed = parseText(row.text, 0);
        EXPECT_EQ(parsed->result, 1);
        EXPECT_EQ(parsed->context.failed, 0) << parsed->listing;
        EXPECT_EQ(parsed->context.headerStatementCount, row.headers);
    }
}

// Splits a "|"-separated name list into a set of lower-case names, skipping empty pieces, so that
// "A||b" gives {"a", "b"}. The comparisons that use it then ignore case and order.
std::set<std::string> lowerNames(const char* names) {
    std::set<std::string> out;
    std::string name;
    for (const char* p = names;; ++p) {
        // A bar and the terminator both end a name. The terminator also ends the loop, but only
        // after the last name is stored.
        if (*p == '|' || *p == '\0') {
            if (!name.empty())
                out.insert(name);
            name.clear();
            if (*p == '\0')
                break;
            continue;
        }
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return out;
}

// For each descriptor, the number of fixed slots must equal the contract's, with no group slots.
// Each slot entry must carry its own index. The dispatch entry found by the descriptor's names
// must give the same opcode.
TEST(IncludeEvalTags, DescriptorsAgreeWithTheOpcodeContract) {
    const TagDescriptor* tags[] = {&includeTagDescriptor, &evalTagDescriptor,
                                   &runScriptTagDescriptor};
    for (const TagDescriptor* tag : tags) {
        SCOPED_TRACE(tag->names);
        const OpcodeInfo* info = findOpcodeInfo(tag->opcode);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(tag->fixedSlots, info->fixedSlots);
        EXPECT_EQ(tag->groupSlots, 0);
        for (int slot = 0; slot < tag->fixedSlots; ++slot) {
            EXPECT_EQ(tag->slots[slot].slot, slot);
            std::set<std::string> described;
            for (int a = 0; a < tag->attributeCount; ++a) {
                // An attribute's text field holds the slot it fills. Several attributes may fill
                // one slot, so their names are merged before they are compared with the contract's
                // names for that slot.
                if (tag->attributes[a].text == slot) {
                    std::set<std::string> names = lowerNames(tag->attributes[a].names);
                    described.insert(names.begin(), names.end());
                }
            }
            EXPECT_EQ(described, lowerNames(info->slotAttrs[slot])) << "slot " << slot;
        }
        const TagDispatchEntry* entry = findTagEntry(tag->names);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->opcode, tag->opcode);
    }
}

// The compiled slots of a partner call, "-" for an empty slot.
template <std::size_t N, typename Partner>
std::vector<std::string> partnerSlots(Partner partner, const vxstring (&texts)[N],
                                      std::string& failed) {
    auto parsed = parseText("", 0, 1);  // a context with an open listing
    CompileContext& context = parsed->context;
    ScriptLexer lexer;
    char source[] = "";
    // The partner is called with an empty source and the tag name "kelx". It must return 1 and
    // leave one pending slot per text, N in all, in the context.
    EXPECT_EQ(partner(TagParse{context, lexer, source, "kelx", 0, 0, 0, 0}, texts), 1);
    std::vector<std::string> out;
    EXPECT_EQ(context.pendingSlotCount, static_cast<int>(N));
    // If no slot array was left, the loop stops at once and returns fewer than N entries, so the
    // callers' size assertions fail.
    for (std::size_t i = 0; i < N && context.pendingSlots != nullptr; ++i) {
        std::string text;
        if (context.pendingSlots[i] == nullptr) {
            out.push_back("-");
            continue;
        }
        // Only whether a slot printed as "-" matters to the callers; the printed chain itself is
        // not compared.
        printExprChain(context.pendingSlots[i], text);
        out.push_back(text);
    }
    // Flushing writes out any messages the partner buffered before the failure count is read.
    if (context.errorStream != nullptr)
        std::fflush(context.errorStream);
    failed = std::to_string(context.failed);
    return out;
}

// Keleval compiles all three of its texts. For kelrunscript, an empty text leaves its slot empty.
TEST(IncludeEvalTags, PartnersCompileEverySlotThatHasText) {
    std::string failed;
    const vxstring evalTexts[EvalSlot::FixedCount] = {"#code#", "\"f.txt\"", "out"};
    auto eval = partnerSlots(compileEvalAttrs, evalTexts, failed);
    ASSERT_EQ(eval.size(), 3u);
    EXPECT_NE(eval[0], "-");
    EXPECT_NE(eval[1], "-");
    EXPECT_NE(eval[2], "-");
    EXPECT_EQ(failed, "0");

    const vxstring runTexts[RunScriptSlot::FixedCount] = {"", "\"lib/x.kls\"", ""};
    auto run = partnerSlots(compileRunScriptAttrs, runTexts, failed);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[0], "-");
    EXPECT_NE(run[1], "-");
    EXPECT_EQ(run[2], "-");
    EXPECT_EQ(failed, "0");

    // "#(#" does not compile: its slot stays empty and failed becomes 1, yet the partner still
    // compiles "r" into the third slot.
    const vxstring brokenTexts[RunScriptSlot::FixedCount] = {"#(#", "", "r"};
    auto broken = partnerSlots(compileRunScriptAttrs, brokenTexts, failed);
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[0], "-") << "a slot that does not compile stays empty";
    EXPECT_NE(broken[2], "-") << "and the partner goes on";
    EXPECT_EQ(failed, "1");
}

}  // namespace

}  // namespace include_eval_tags_test
