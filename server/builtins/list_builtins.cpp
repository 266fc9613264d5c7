#include "server/builtins/list_builtins.h"

#include <cctype>
#include <string_view>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_node.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/zarv_recordset.h"
#include "server/core/base/zarv_object.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/query_run.h"
#include "server/runtime/diagnostics.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

using Text = std::string_view;
constexpr size_t npos = Text::npos;

Text viewOf(const vxstring& text) {
    return Text(static_cast<const char*>(text), static_cast<size_t>(text.length()));
}

vxstring textOf(Text bytes) {
    vxstring text;
    if (!bytes.empty())
        text.copy(bytes.data(), static_cast<int>(bytes.size()));
    return text;
}

// The delimiter at `index` when written, else ",".
int evaluateDelimiter(CScriptContext* context, ExprNode** args, int count, int index,
                      vxstring& delimiter) {
    if (count <= index) {
        delimiter = ",";
        return 1;
    }
    return evaluateArgumentText(context, args, index, delimiter);
}

// Walks the elements of a list. An empty delimiter never matches, so the
// whole list is one element and every walk ends.
class ListCursor {
public:
    ListCursor(Text list, Text delimiter) : m_list(list), m_delimiter(delimiter) {}

    // The element that starts at the cursor, and whether a delimiter follows
    // it (then the cursor moves past that delimiter).
    Text next(bool& more) {
        size_t end = findDelimiter(m_start);
        Text element = m_list.substr(m_start, (end == npos ? m_list.size() : end) - m_start);
        more = end != npos;
        if (more)
            m_start = end + m_delimiter.size();
        return element;
    }

    // Skips `count` delimiters from the start of the list; false when the
    // list has fewer. Afterwards start() is where element `count` begins.
    bool skip(int count) {
        m_start = 0;
        for (int i = 0; i < count; ++i) {
            size_t end = findDelimiter(m_start);
            if (end == npos)
                return false;
            m_start = end + m_delimiter.size();
        }
        return true;
    }

    size_t start() const { return m_start; }

    size_t findDelimiter(size_t from) const {
        if (m_delimiter.empty())
            return npos;
        return m_list.find(m_delimiter, from);
    }

private:
    Text m_list;
    Text m_delimiter;
    size_t m_start = 0;
};

bool sameIgnoringCase(Text a, Text b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool containsIgnoringCase(Text text, Text part) {
    if (part.size() > text.size())
        return false;
    for (size_t start = 0; start + part.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < part.size() && std::toupper(static_cast<unsigned char>(text[start + i])) ==
                                      std::toupper(static_cast<unsigned char>(part[i])))
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

// The 0-based position of the first element that matches, or -1.
template <typename Match>
int findElement(Text list, Text delimiter, Match match) {
    ListCursor cursor(list, delimiter);
    for (int position = 0;; ++position) {
        bool more = false;
        Text element = cursor.next(more);
        if (match(element))
            return position;
        if (!more)
            return -1;
    }
}

// Shared by ListContains and ListFind: list, text [, delimiter].
int searchList(CScriptContext* context, ExprNode** args, int count, CScriptValue& result,
               bool wholeElement, bool withCase) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    vxstring list, wanted, delimiter;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateArgumentText(context, args, 1, wanted) ||
        !evaluateDelimiter(context, args, count, 2, delimiter))
        return 0;
    Text want = viewOf(wanted);
    int position = findElement(viewOf(list), viewOf(delimiter), [&](Text element) {
        if (wholeElement)
            return withCase ? element == want : sameIgnoringCase(element, want);
        return withCase ? element.find(want) != npos : containsIgnoringCase(element, want);
    });
    result.setDouble(position);
    return 1;
}

}  // namespace

int builtinListCount(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    vxstring list, delimiter;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateDelimiter(context, args, count, 1, delimiter))
        return 0;
    if (list.empty()) {
        result.setDouble(0);
        return 1;
    }
    ListCursor cursor(viewOf(list), viewOf(delimiter));
    double elements = 1;
    bool more = true;
    while (more) {
        cursor.next(more);
        if (more)
            ++elements;
    }
    result.setDouble(elements);
    return 1;
}

int builtinGetListElement(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    vxstring list, delimiter;
    int position = 1;
    if (!evaluateArgumentText(context, args, 0, list))
        return 0;
    if (count >= 2 && !evaluateArgumentInt(context, args, 1, position))
        return 0;
    if (!evaluateDelimiter(context, args, count, 2, delimiter))
        return 0;
    if (position < 1)
        return 0;
    ListCursor cursor(viewOf(list), viewOf(delimiter));
    if (!cursor.skip(position - 1)) {
        result.setString("");
        return 1;
    }
    bool more = false;
    result.setString(textOf(cursor.next(more)));
    return 1;
}

int builtinListAppend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    vxstring list, value, delimiter;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateArgumentText(context, args, 1, value) ||
        !evaluateDelimiter(context, args, count, 2, delimiter))
        return 0;
    vxstring text(list);
    text.concatenate(delimiter, delimiter.length());
    text.concatenate(value, value.length());
    result.setString(text);
    return 1;
}

int builtinListPrepend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    vxstring list, value, delimiter;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateArgumentText(context, args, 1, value) ||
        !evaluateDelimiter(context, args, count, 2, delimiter))
        return 0;
    vxstring text(value);
    text.concatenate(delimiter, delimiter.length());
    text.concatenate(list, list.length());
    result.setString(text);
    return 1;
}

int builtinListContains(CScriptContext* context, int mode, ExprNode** args, int count,
                        CScriptValue& result) {
    return searchList(context, args, count, result, false, mode == 1);
}

int builtinListFind(CScriptContext* context, int mode, ExprNode** args, int count,
                    CScriptValue& result) {
    return searchList(context, args, count, result, true, mode == 1);
}

int builtinListDeleteAt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    vxstring list, delimiter;
    int position = 0;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateArgumentInt(context, args, 1, position) ||
        !evaluateDelimiter(context, args, count, 2, delimiter))
        return 0;
    result.setString(list);
    if (position < 0)
        return 1;
    Text text = viewOf(list);
    Text separator = viewOf(delimiter);
    ListCursor cursor(text, separator);
    if (!cursor.skip(position))
        return 1;
    size_t start = cursor.start();
    size_t end = cursor.findDelimiter(start);
    vxstring kept;
    if (end != npos) {
        // The element and the delimiter after it go.
        kept = textOf(text.substr(0, start));
        Text rest = text.substr(end + separator.size());
        kept.concatenate(rest.data(), static_cast<int>(rest.size()));
    } else if (start > 0) {
        // The last element and the delimiter before it go.
        kept = textOf(text.substr(0, start - separator.size()));
    }
    result.setString(kept);
    return 1;
}

int builtinListInsertAt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 3)
        return 0;
    vxstring list, value, delimiter;
    int position = 0;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateArgumentInt(context, args, 1, position) ||
        !evaluateArgumentText(context, args, 2, value) ||
        !evaluateDelimiter(context, args, count, 3, delimiter))
        return 0;
    if (position < 0)
        position = 0;
    if (list.empty()) {
        result.setString(value);
        return 1;
    }
    Text text = viewOf(list);
    ListCursor cursor(text, viewOf(delimiter));
    vxstring inserted;
    if (!cursor.skip(position)) {
        inserted = list;
        inserted.concatenate(delimiter, delimiter.length());
        inserted.concatenate(value, value.length());
    } else {
        size_t start = cursor.start();
        inserted = textOf(text.substr(0, start));
        inserted.concatenate(value, value.length());
        inserted.concatenate(delimiter, delimiter.length());
        Text rest = text.substr(start);
        inserted.concatenate(rest.data(), static_cast<int>(rest.size()));
    }
    result.setString(inserted);
    return 1;
}

int builtinListToArray(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    vxstring list, delimiter;
    if (!evaluateArgumentText(context, args, 0, list) ||
        !evaluateDelimiter(context, args, count, 1, delimiter))
        return 0;
    ValueArray elements;
    ListCursor cursor(viewOf(list), viewOf(delimiter));
    bool more = true;
    while (more) {
        Text element = cursor.next(more);
        elements.emplace_back();
        elements.back().setString(textOf(element));
    }
    result.setArray(elements);
    return 1;
}

// ---------------------------------------------------------------------------
// valuelist / quotedvaluelist

namespace {

// How often the text of an evaluated argument is parsed and evaluated again
// before the call gives up: a text that evaluates back to itself must not
// recurse without end.
constexpr int kMaxColumnReparse = 4;

// Frees a parsed chain at the end of its scope.
struct ListChainOwner {
    ExprNode* chain = nullptr;
    ~ListChainOwner() { freeExprChain(chain); }
};

// A chain that is one variable reference without a method call in its path.
bool isPlainListReference(const ExprNode* chain) {
    if (!chain || chain->next || chain->kind != NODE_OPERAND ||
        chain->operandKind != OPERAND_VARIABLE)
        return false;
    for (const VarPathPart* part = chain->path; part; part = part->next) {
        if (part->args)
            return false;
    }
    return true;
}

// The object that holds the column the expression names, and the column's
// name: a plain reference directly; any other expression is evaluated and
// its text parsed as an expression, at most kMaxColumnReparse times.
int findColumn(CScriptContext* context, ExprNode* expression, CObjectRef& container,
               vxstring& column, int depth) {
    if (isPlainListReference(expression)) {
        if (!getVariableContainer(context, expression, container) || !container.get())
            return 0;
        column = expression->text;
        return 1;
    }
    if (depth >= kMaxColumnReparse)
        return 0;
    CScriptValue value;
    if (!evaluateExpression(context, expression, value))
        return 0;
    ListChainOwner parsed;
    if (!parseExpressionText(value.asCString(), parsed.chain))
        return 0;
    return findColumn(context, parsed.chain, container, column, depth + 1);
}

// The column's values joined, the cursor put back where it was. A shared
// query is walked under its writer lock: the cursor is part of its content.
// Inside this thread's own loop over the query the loop holds the reader
// side, which the writer side would wait for for ever; the loop lock already
// keeps other requests' loops and moves away, so the walk goes on beside the
// loop's own reads and leaves the loop's cursor where it found it. False when
// the wait for the writer side inside a loop over another shared query gave
// up (QueryChangeGuard): nothing was walked.
bool joinColumn(CZarvRecordset& query, int column, const vxstring& delimiter, bool quoted,
                vxstring& out) {
    const bool ownLoop = query.loopedByThisThread();
    ObjectLockGuard beside(ownLoop ? &query : nullptr, false);
    QueryChangeGuard guard;
    if (!ownLoop && !guard.hold(&query))
        return false;
    RowList& rows = query.rows();
    int rowNumber = 0;
    RowNode* cursor = nullptr;
    rows.savePosition(rowNumber, cursor);
    bool first = true;
    for (bool more = rows.moveFirst(); more; more = rows.moveNext()) {
        if (!first)
            out.concatenate(delimiter, delimiter.length());
        first = false;
        if (quoted)
            out += "'";
        out += rows.getCell(column);
        if (quoted)
            out += "'";
    }
    rows.restorePosition(rowNumber, cursor);
    return true;
}

}  // namespace

int builtinValueList(CScriptContext* context, int mode, ExprNode** args, int count,
                     CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    CObjectRef container;
    vxstring column;
    if (!findColumn(context, args[0], container, column, 0))
        return 0;
    CZarvRecordset* query = asRecordset(container.get());
    if (!query)
        return 0;
    vxstring delimiter;
    if (!evaluateDelimiter(context, args, count, 1, delimiter))
        return 0;
    if (query->kind() == OBJ_QUERY && !query->executed() && !executeQuery(context, query))
        return 0;
    int index = 0;
    {
        ObjectLockGuard guard(query, false);
        auto found = query->columns().find(column);
        if (found == query->columns().end())
            return 0;
        index = found->second;
    }
    vxstring text;
    if (!joinColumn(*query, index, delimiter, mode == 1, text)) {
        raiseScriptError(context, ErrorCode::SHARED_CHANGE_WAIT, context->output, nullptr, 0);
        return 0;
    }
    result.setString(text);
    return 1;
}
