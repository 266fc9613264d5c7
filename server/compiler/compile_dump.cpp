/*
 * Compiles one script file with the dump options and renders the result as indented text. Each
 * instruction prints a line with its constant name, opcode number, line and optional quoted text.
 * Its numbered slots follow, each with its printed expression chain, and then its body and else
 * lists, indented further. dumpInstructionList and dumpInstruction call each other for those
 * nested lists. After the main list come the subs, the header count, the SOAP flag, the result and
 * the status details. Any error listing written is copied in and then deleted.
 */
#include "server/compiler/compile_dump.h"

#include <cstdio>

#include "server/compiler/chain_printer.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcode_info.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/file_utils.h"

namespace {

void appendIndent(std::string& out, int indent) {
    out.append(static_cast<size_t>(indent), ' ');
}

void dumpSlots(const Instruction& instruction, int indent, std::string& out) {
    const OpcodeInfo* info = findOpcodeInfo(instruction.opcode);
    for (int i = 0; i < instruction.slotCount; ++i) {
        appendIndent(out, indent);
        out += "slot " + std::to_string(i);
        // Slot names come from the opcode's info only for indexes below `fixedSlots`; later slots
        // print their number alone.
        if (info != nullptr && i < info->fixedSlots) {
            out += ' ';
            out += info->slotNames[i];
        }
        out += ": ";
        const ExprNode* chain = instruction.slots != nullptr ? instruction.slots[i] : nullptr;
        if (chain == nullptr) {
            out += '-';
        } else if (!printExprChain(chain, out)) {
            out += " <links broken>";
        }
        out += '\n';
    }
}

void dumpInstruction(const Instruction& instruction, int indent, std::string& out) {
    appendIndent(out, indent);
    const char* name = opcodeConstantName(instruction.opcode);
    out += name != nullptr ? name : "OP_?";
    out += ' ' + std::to_string(instruction.opcode) + " line " + std::to_string(instruction.line);
    if (instruction.text != nullptr) {
        out += " text " + quoteDumpText(instruction.text);
    }
    out += '\n';
    // A count with no array prints one summary line instead of reading slots.
    if (instruction.slots == nullptr && instruction.slotCount != 0) {
        appendIndent(out, indent + 2);
        out += "slots: " + std::to_string(instruction.slotCount) + " without array\n";
    } else {
        dumpSlots(instruction, indent + 2, out);
    }
    if (instruction.body != nullptr) {
        appendIndent(out, indent + 2);
        out += "body:\n";
        // Headings sit 2 columns in from their instruction and the nested instructions 4, so each
        // nesting level adds 4.
        dumpInstructionList(instruction.body, indent + 4, out);
    }
    if (instruction.elseList != nullptr) {
        appendIndent(out, indent + 2);
        out += "else:\n";
        dumpInstructionList(instruction.elseList, indent + 4, out);
    }
}

void appendListing(const std::string& path, std::string& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        out += "<listing cannot be read>\n";
        return;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        out.append(buffer, got);
    }
    std::fclose(file);
    // The listing is deleted only after it has been read; an unopenable one stays on disk.
    removeFile(path.c_str());
}

}  // namespace

std::string quoteDumpText(const char* text) {
    std::string out = "\"";
    // Bytes are read unsigned, so bytes from 0x80 up fall to the hex branch, e.g. 0xE9 prints as
    // \xE9.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        switch (*p) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                // Printable ASCII from space through tilde is copied; other control bytes also
                // become \xNN.
                if (*p >= 0x20 && *p < 0x7F) {
                    out += static_cast<char>(*p);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", *p);
                    out += hex;
                }
        }
    }
    out += '"';
    return out;
}

void dumpInstructionList(const Instruction* list, int indent, std::string& out) {
    for (const Instruction* at = list; at != nullptr; at = at->next) {
        dumpInstruction(*at, indent, out);
    }
}

int dumpCompiledFile(const char* path, const DumpOptions& options, std::string& out) {
    CompileStatus status;
    CachedScript entry;
    int result =
        compileScriptFileWith(status, path, entry, options.hashMode, options.commentsUseTwoDashes);
    // The lists are dumped whatever the result.
    dumpInstructionList(entry.code, 0, out);
    out += "subs:\n";
    dumpInstructionList(entry.subs, 2, out);
    // The header count comes from the entry only on success; on failure the SOAP flag comes from
    // the status instead.
    out += "headers: " + std::to_string(result ? entry.headerStatementCount : 0) + "\n";
    out +=
        "soap: " + std::to_string(result ? entry.isSoapService : (status.isSoapService ? 1 : 0)) +
        "\n";
    out += "result: " + std::to_string(result) + "\n";
    if (status.notFound) {
        out += "not found\n";
    }
    if (status.openError != 0) {
        out += "not opened: " + std::to_string(status.openError) + "\n";
    }
    if (!status.errorFile.empty()) {
        out += "listing:\n";
        appendListing(status.errorFile, out);
        // Keeps the dump ending in a line feed when the listing does not; `out` cannot be empty
        // here after "listing:\n".
        if (out.back() != '\n') {
            out += '\n';
        }
    }
    return result;
}
