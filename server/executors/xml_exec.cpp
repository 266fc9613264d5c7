/*
 * Runs the XML tags: kelXmlParse and kelXmlNode build a document variable through
 * createXmlVariable, while kelXmlExport and kelXmlToQuery fetch an existing document through
 * xmlObjectOf and read it. Attribute values are evaluated to text first. File attributes are
 * resolved to physical paths with the FILENAME error field set while resolution runs. Parse,
 * schema and lookup failures are mostly reported through Ret and ERRORMSG with the page going on,
 * while kelXmlNode fails the tag when its document cannot be built.
 */
#include "server/executors/xml_exec.h"

#include <cstdio>
#include <string>
#include <vector>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/xml_export.h"
#include "server/compiler/opcodes/xml_node.h"
#include "server/compiler/opcodes/xml_parse.h"
#include "server/compiler/opcodes/xml_to_query.h"
#include "server/core/cgi_class.h"
#include "server/core/eval_helpers.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/script_value.h"
#include "server/objects/object_factories.h"
#include "server/objects/zarv_recordset.h"
#include "server/objects/shared_scope.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_writer.h"
#include "server/runtime/body_capture.h"
#include "server/executors/db_exec.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"
#include "server/xml/schema_cache.h"
#include "server/xml/schema_errors.h"

// Returns a reference holding the new document, or an empty one when parsing threw; error then
// carries the parser's message and line.
CObjectRef createXmlVariable(CScriptContext* context, ExprNode* targetNode, const char* text,
                             int namespaces, const char* version, const char* encoding,
                             const char* standalone, XmlParseError& error) {
    // The parse runs inside the maker: a text that does not parse leaves the
    // variable as it was.
    return createObjectVariable(
        context, targetNode, [&](CZarvObject* owner, const char* name) -> CZarvObject* {
            try {
                return parseXmlText(owner, name, text, namespaces, version, encoding, standalone);
            } catch (const CXMLError& failure) {
                error.message = failure.message();
                error.line = failure.line();
                return nullptr;
            }
        });
}

namespace {

int evaluateXmlText(CScriptContext* context, ExprNode* slot, vxstring& out) {
    CScriptValue value;
    if (!evaluateExpression(context, slot, value))
        return 0;
    // Copies the value's text, so the result outlives the evaluated value.
    out = value.asCString();
    return 1;
}

// The XML object an attribute yields, or null.
CZarvXML* xmlObjectOf(CScriptContext* context, ExprNode* slot, CObjectRef& holder) {
    if (slot == nullptr || !getObjectFromVariable(context, slot, holder))
        return nullptr;
    // The holder keeps the object referenced while the caller uses the returned pointer.
    return xmlNodeOf(holder.get());
}

}  // namespace

int execKelXmlParse(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState) {
    vxstring text;
    ExprNode* xmlDoc = instructionSlot(instruction, XmlParseSlot::XmlDoc);
    // XmlDoc takes precedence over the body: with it the body is not run at all, and without it
    // the body's output becomes the text to parse.
    if (xmlDoc != nullptr) {
        if (!evaluateXmlText(context, xmlDoc, text))
            return 0;
    } else if (!runBodyIntoText(context, instruction, printLoop, loopState, text)) {
        return 0;
    }
    int namespaces = 0;
    vxstring version, encoding, standalone, schema, password;
    if (!evaluateToInt(context, instructionSlot(instruction, XmlParseSlot::EnableNameSpace),
                       namespaces) ||
        !evaluateXmlText(context, instructionSlot(instruction, XmlParseSlot::Version), version) ||
        !evaluateXmlText(context, instructionSlot(instruction, XmlParseSlot::Encoding), encoding) ||
        !evaluateXmlText(context, instructionSlot(instruction, XmlParseSlot::Standalone),
                         standalone)) {
        return 0;
    }
    ExprNode* ret = instructionSlot(instruction, XmlParseSlot::Ret);
    ExprNode* domRoot = instructionSlot(instruction, XmlParseSlot::DomRoot);
    // Without DomRoot nothing is parsed: Ret gets 0 and the page goes on.
    if (domRoot == nullptr) {
        if (ret != nullptr)
            assignVariableInt(context, ret, 0);
        return 1;
    }
    ExprNode* schemaSlot = instructionSlot(instruction, XmlParseSlot::Schema);
    if (!evaluateXmlText(context, schemaSlot, schema))
        return 0;
    // Password is evaluated only when a Schema attribute is present, and it only serves to resolve
    // the schema's path.
    if (schemaSlot != nullptr) {
        namespaces = 1;  // the validator reads names by namespace
        if (!evaluateXmlText(context, instructionSlot(instruction, XmlParseSlot::Password),
                             password))
            return 0;
    }
    XmlParseError error;
    int outcome = 0;
    CObjectRef hold =
        createXmlVariable(context, domRoot, text, namespaces, version, encoding, standalone, error);
    CZarvObject* document = hold.get();
    if (document != nullptr) {
        outcome = 1;
        if (!schema.empty()) {
            // FILENAME names the schema while its path resolves, so a resolution error can report
            // it. It is removed only after resolution succeeds, and a failed resolution fails the
            // tag.
            setErrorFieldText(context, PredefinedName::FILENAME, schema, 0);
            vxstring physical;
            if (!resolveFilePath(context, schema, physical, "r", password, context->output))
                return 0;
            removeErrorField(context, PredefinedName::FILENAME);
            vxstring schemaError;
            SchemaOrigin origin;
            origin.logicalPath = schema;
            origin.password = password;
            // A validation failure keeps the parsed variable but turns outcome to 0, with the
            // validator's text as the message for ERRORMSG.
            if (!validateXmlWithSchema(context, xmlNodeOf(document), physical, 0, schemaError,
                                       context->logId, origin)) {
                outcome = 0;
                error.message = schemaError;
            }
        }
    } else {
        // A parse failure goes out as a one-entry schema error list with code 1000 and the
        // parser's message.
        std::vector<CSchemaValidateError> errors;
        errors.emplace_back(1000, error.message);
        reportSchemaError(errors, context);
    }
    if (ret != nullptr)
        assignVariableInt(context, ret, outcome);
    // ERRORMSG is set only on failure, so a successful parse leaves any earlier message in place.
    if (outcome == 0)
        setErrorFieldText(context, PredefinedName::ERRORMSG, error.message, 0);
    return 1;  // an XML error does not stop the page
}

int execKelXmlNode(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    int namespaces = 0;
    if (!evaluateToInt(context, instructionSlot(instruction, XmlNodeSlot::EnableNameSpace),
                       namespaces)) {
        return 0;
    }
    XmlParseError error;
    // Builds an empty document with version 1.0, utf-8 and standalone yes. Unlike kelXmlParse, a
    // failure here fails the tag.
    CObjectRef made = createXmlVariable(context, instructionSlot(instruction, XmlNodeSlot::Name),
                                        "", namespaces, "1.0", "utf-8", "yes", error);
    if (made.get() == nullptr) {
        setErrorFieldText(context, PredefinedName::ERRORMSG, error.message, 0);
        return 0;
    }
    return 1;
}

int execKelXmlExport(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* domRoot = instructionSlot(instruction, XmlExportSlot::DomRoot);
    // Without DomRoot the tag does nothing.
    if (domRoot == nullptr)
        return 1;
    vxstring toFile, toPassword;
    if (!evaluateXmlText(context, instructionSlot(instruction, XmlExportSlot::ToFile), toFile) ||
        !evaluateXmlText(context, instructionSlot(instruction, XmlExportSlot::ToPassword),
                         toPassword)) {
        return 0;
    }
    CObjectRef holder;
    CZarvXML* node = xmlObjectOf(context, domRoot, holder);
    if (node == nullptr)
        return 0;
    FILE* file = nullptr;
    // The file is resolved and opened before any text is produced, so a bad path or an unopenable
    // file fails the tag with Ret and ToVar untouched.
    if (!toFile.empty()) {
        setErrorFieldText(context, PredefinedName::FILENAME, toFile, 0);
        vxstring physical;
        if (!resolveFilePath(context, toFile, physical, "w", toPassword, context->output))
            return 0;
        file = openFile(physical, "w");
        if (file == nullptr) {
            std::string message = std::string(" Can not open file ") +
                                  static_cast<const char*>(toFile) + " for writting.";
            raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, message.c_str(),
                             0);
            return 0;
        }
        removeErrorField(context, PredefinedName::FILENAME);
    }
    std::string text;
    // Ret tells whether serialising succeeded; ToVar and the file still receive whatever text was
    // produced.
    int written = writeXmlDocumentText(node, context, text) ? 1 : 0;
    ExprNode* ret = instructionSlot(instruction, XmlExportSlot::Ret);
    if (ret != nullptr)
        assignVariableInt(context, ret, written);
    ExprNode* toVar = instructionSlot(instruction, XmlExportSlot::ToVar);
    if (toVar != nullptr) {
        CScriptValue value;
        value.setBytes(text.data(), 0, static_cast<int>(text.size()));
        assignVariable(context, toVar, value);
    }
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return 1;
}

int execKelXmlToQuery(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring tagName;
    if (!evaluateXmlText(context, instructionSlot(instruction, XmlToQuerySlot::TagName), tagName))
        return 0;
    CObjectRef holder;
    CZarvXML* node =
        xmlObjectOf(context, instructionSlot(instruction, XmlToQuerySlot::XmlNode), holder);
    if (node == nullptr)
        return 0;
    ExprNode* ret = instructionSlot(instruction, XmlToQuerySlot::Ret);
    auto setRet = [&](int value) {
        if (ret != nullptr)
            assignVariableInt(context, ret, value);
    };
    // The matching elements, their column names and row values, read under
    // the reader side of the document's lock.
    std::vector<std::string> columns;
    // Rows are copied into plain strings so the recordset can be built after the document lock is
    // released at the end of the block below.
    std::vector<std::vector<std::string>> rows;
    {
        // The lock is that of the object lockingDocument returns, taken on its reader side (false)
        // and released when the block ends.
        CObjectRef document = node->lockingDocument();
        ObjectLockGuard lock(document.get(), false);
        ValueArray matches;
        // With no matching element, no query variable is made, Ret gets 0 and the tag still
        // returns 1.
        if (!node->collectByName(false, tagName, false, "", matches) || matches.empty()) {
            setRet(0);
            return 1;
        }
        CZarvXML* first = xmlNodeOf(matches.front().objectRef().get());
        // Columns come from the first match only, and every row is read for those same names in
        // that order. For three matching elements whose first has members id and name, the query
        // gets 2 columns and 3 rows.
        first->memberNames(columns);
        for (const CScriptValue& match : matches) {
            rows.emplace_back();
            xmlNodeOf(match.objectRef().get())->memberTexts(context, columns, rows.back());
        }
    }
    // Filled before it is stored (a shared name shows it to other requests
    // at once). A name given twice makes two columns; the name then refers
    // to the later one.
    CObjectRef held = createFilledRecordsetVariable(
        context, instructionSlot(instruction, XmlToQuerySlot::QueryName),
        static_cast<int>(columns.size()), [&](CZarvRecordset* query) {
            for (size_t i = 0; i < columns.size(); ++i)
                query->columns()[vxstring(columns[i].c_str())] = static_cast<int>(i);
            for (const std::vector<std::string>& values : rows) {
                // A row that cannot be added is skipped along with its values; the later rows
                // still go in.
                if (!addRecordsetRow(query))
                    continue;
                for (size_t i = 0; i < values.size(); ++i)
                    query->rows().setCell(static_cast<int>(i), values[i].c_str());
            }
        });
    // An empty reference means the variable could not be made: Ret gets 0, but the page goes on.
    if (held.get() == nullptr) {
        setRet(0);
        return 1;
    }
    setRet(1);
    return 1;
}
