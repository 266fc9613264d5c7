// Form tags at run time: kelform, kelinput and kelselect write their HTML
// elements and, while they do, build the form's check function in the
// context's validationCode; the library groups the checks call are flagged
// in scriptLibraryFlags. The header block writes both in one script block.
//
// Values the script gives (VALUE, the OPTION values and texts, Message,
// OnError, the pass-through attributes) are written as given: authors
// escape them with HTMLEditFormat where they come from outside.
//
// Slots: server/compiler/tags/form_tags.h.
#pragma once

#include "common/vxstring.h"
#include "server/runtime/client_library.h"

class CScriptContext;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// kelform: the FORM element around its body, the check function opened
// before and closed after the body (also when the body failed). The body's
// result.
int execKelForm(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState);
// kelinput: the INPUT element and its checks. 0 when a slot fails or the
// name is empty (17050).
int execKelInput(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
// kelselect: the SELECT element, OPTION elements from a query's rows, the
// body, the end tag. The body's result; 0 on a failed slot or query.
int execKelSelect(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);

// One OPTION element per row of the query the expression names; the query
// becomes the current one (column names resolve to its row) and its row
// position is the same afterwards. 1, or 0 when the query or an expression
// fails.
int writeQueryOptions(CScriptContext* context, ExprNode* query, ExprNode* value, ExprNode* display,
                      const char* selected);

// Copies script text with every token "this" (case-sensitive) made
// "_ZV_this", the argument of the generated check function.
void rewriteThisReferences(CScriptContext* context, const char* text, vxstring& out);

// The checks of a generated function: function, error function, field name
// and message, with the type, one quoted argument or the range bounds
// (written as numbers or null).
void appendRequiredCheck(vxstring& code, const char* function, const char* onError,
                         const char* name, const char* type, const char* message);
void appendCustomCheck(vxstring& code, const char* function, const char* onError, const char* name,
                       const char* message);
void appendValueCheck(vxstring& code, const char* function, const char* onError, const char* name,
                      const char* message);
void appendValueArgCheck(vxstring& code, const char* function, const char* onError,
                         const char* name, const char* argument, const char* message);
void appendRangeCheck(vxstring& code, const char* function, const char* onError, const char* name,
                      const char* min, const char* max, const char* message);
