// The CSV tags, compile side.
//
//   OP_CSV_TEXT_TO_QUERY 135: a block of twelve slots (QueryName as a name,
//   File, Password, Text, Delimiter ",", ColumnEnclosureChar,
//   KeepLeadingSpaces 1, KeepTrailingSpaces 1, KeepColumnEnclosureChar 0,
//   Columns, FromLine 1, Ret); its end is found before anything is
//   appended, so a block without its end tag leaves nothing behind.
//   OP_CSV_TEXT_COL 136: one Name slot; it compiles wherever it stands.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"
