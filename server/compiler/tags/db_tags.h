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
//   OP_DB_TABLE_COLUMNS 127: four slots (name, datasource|dsn, table,
//   dsnpassword); the first unknown attribute reports "Illegal parameter".
//   OP_DB_INSERT 10 (mode 1) and OP_DB_UPDATE 11 (mode 0, no tag name):
//   seven slots; datasource and tablename required ("dsn" is no synonym).
//   OP_DB_PROCEDURE 129: a block whose body holds OP_DB_PROCEDURE_PARAM
//   132 and OP_DB_PROCEDURE_RESULT 131 tags; without its end tag nothing
//   of it is compiled.
//   OP_DB_TRANSACTION 45 (block, nesting counted silently) and
//   OP_DB_ROLLBACK 52: no attributes.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// mode 1: OP_DB_INSERT; mode 0: OP_DB_UPDATE.
int parseDbInsertTag(TagParse& parse);
// The end of a keldbtransaction body (nested blocks counted). 1 or 0.
int findDbTransactionEnd(const TagParse& parse, int& endPosition);
