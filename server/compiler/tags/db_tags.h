// The query tags, compile side.
//
//   OP_DB_QUERY 8: eleven slots (Name, Datasource|dsn, Sql, Maxrows,
//   Startrow, Debug, EnableCursor, Timeout, BinaryField, DsnPassword,
//   DelayExecute). Without an sql attribute the text up to the first
//   </keldbquery> is the body, compiled with #expr# always evaluated; the
//   end search treats "#" and quotes as plain characters, so an end tag
//   inside an SQL string literal still ends the body. The first unknown
//   attribute reports "Illegal parameter in %s".
//   OP_DB_SET 7: thirteen slots, the datasource required.
//   OP_DB_TRANSACTION 45 (block, nesting counted silently) and
//   OP_DB_ROLLBACK 52: no attributes.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

const TagDescriptor& dbQueryTagDescriptor();
const TagDescriptor& dbSetTagDescriptor();
const TagDescriptor& dbTransactionTagDescriptor();
const TagDescriptor& dbRollbackTagDescriptor();

int parseDbQueryTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                    char* source, int hashMode);
int parseDbSetTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source);
int parseDbTransactionTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                          char* source, int hashMode);
int parseDbRollbackTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                       char* source);
// The end of a keldbtransaction body (nested blocks counted). 1 or 0.
int findDbTransactionEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                         int& endPosition);

// The dispatch-table form.
int dispatchDbTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                  ScriptLexer& lexer, char* source, int hashMode, int* outFlag);
