// Every tag descriptor agrees with the opcode contract (opcodes.h): the
// opcode names the tag, the slot counts are the contract's, each slot is
// described once in slot order, and the attribute names that fill a slot are
// exactly the names the contract gives that slot.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "server/compiler/opcode_info.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

namespace framework_descriptor_test {

namespace {

std::set<std::string> lowerNames(const char* names) {
    std::set<std::string> out;
    std::string name;
    for (const char* p = names;; ++p) {
        if (*p == '|' || *p == '\0') {
            if (!name.empty()) {
                out.insert(name);
            }
            name.clear();
            if (*p == '\0') {
                break;
            }
            continue;
        }
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return out;
}

void expectAgreesWithContract(const TagDescriptor& tag) {
    SCOPED_TRACE(tag.names);
    const OpcodeInfo* info = findOpcodeInfo(tag.opcode);
    ASSERT_NE(info, nullptr);
    for (const std::string& name : lowerNames(tag.names)) {
        std::string spelled = std::string(" ") + info->tagNames + " ";
        std::string lowered;
        for (char c : spelled) {
            lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_NE(lowered.find(" " + name + " "), std::string::npos)
            << name << " is not a tag name of " << info->constant;
    }
    EXPECT_EQ(tag.fixedSlots, info->fixedSlots) << info->constant;
    EXPECT_EQ(tag.groupSlots, info->groupSlots) << info->constant;
    EXPECT_GE(tag.textCount, tag.fixedSlots);
    for (int i = 0; i < tag.fixedSlots; ++i) {
        EXPECT_EQ(tag.slots[i].slot, i) << "slot " << i << " of " << info->constant;
    }
    // The names that fill each slot, from the descriptor.
    std::vector<std::set<std::string>> filled(static_cast<std::size_t>(tag.fixedSlots));
    for (int a = 0; a < tag.attributeCount; ++a) {
        const AttrDescriptor& attribute = tag.attributes[a];
        ASSERT_GE(attribute.text, 0);
        ASSERT_LT(attribute.text, tag.textCount);
        if (attribute.text < tag.fixedSlots) {
            for (const std::string& name : lowerNames(attribute.names)) {
                filled[static_cast<std::size_t>(attribute.text)].insert(name);
            }
        }
    }
    for (int slot = 0; slot < tag.fixedSlots; ++slot) {
        EXPECT_EQ(filled[static_cast<std::size_t>(slot)], lowerNames(info->slotAttrs[slot]))
            << "slot " << slot << " (" << info->slotNames[slot] << ") of " << info->constant;
    }
    // A tag with a partner needs a message word for each slot that can fail
    // with a message; a literal the parser writes needs none.
    for (int i = 0; i < tag.fixedSlots; ++i) {
        const SlotDescriptor& slot = tag.slots[i];
        if (slot.failure == FAIL_REPORT && slot.kind != COMPILE_LITERAL) {
            EXPECT_NE(slot.messageWord, nullptr) << "slot " << i << " of " << info->constant;
        }
        if (slot.required != REQUIRED_NO) {
            EXPECT_NE(slot.messageWord, nullptr);
        }
    }
}

}  // namespace

TEST(FrameworkDescriptors, OwnParsersAgreeWithTheContract) {
    const std::vector<const TagDescriptor*>& all = allTagDescriptors();
    EXPECT_FALSE(all.empty());
    for (const TagDescriptor* tag : all) {
        expectAgreesWithContract(*tag);
    }
}

TEST(FrameworkDescriptors, DispatchedTagsOfTheFrameworkUseTheirOwnParsers) {
    for (const char* name : {"kelTry", "kelThrow", "keldeletevar", "kelcheck", "kelSchedule"}) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        const std::vector<const TagDescriptor*>& all = allTagDescriptors();
        EXPECT_NE(std::find_if(
                      all.begin(), all.end(),
                      [entry](const TagDescriptor* tag) { return tag->opcode == entry->opcode; }),
                  all.end())
            << name << " has no descriptor of its own";
    }
    EXPECT_EQ(findTagEntry("kelCatch"), nullptr) << "kelCatch is reached only through kelTry";
}

}  // namespace framework_descriptor_test
