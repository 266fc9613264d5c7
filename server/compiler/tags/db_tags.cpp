#include "server/compiler/opcodes/db_insert.h"
#include "server/compiler/opcodes/db_procedure.h"
#include "server/compiler/opcodes/db_procedure_param.h"
#include "server/compiler/opcodes/db_procedure_result.h"
#include "server/compiler/opcodes/db_query.h"
#include "server/compiler/opcodes/db_set.h"
#include "server/compiler/opcodes/db_table_columns.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/tags/db_tags.h"

namespace {

// --- keldbquery

constexpr auto kDbQuerySlots = ZARV_DESCRIBED_SLOTS(DbQuery);

// An sql attribute gives the statement: the tag then has no body and no
// end tag.
void dbQueryValueAccepted(TagState& state, int attribute) {
    if (kDbQuerySlots.attributes[static_cast<std::size_t>(attribute)].text == DbQuerySlot::Sql)
        state.sqlGiven = 1;
}

int dbQueryHasBody(const TagDescriptor&, const TagState& state) {
    return !state.sqlGiven;
}

// The first end tag ends the body (no nesting); "#" and quotes are plain
// characters while it is searched, the end tag needs its ">", and the blanks
// before it on its line stay in the SQL.
EndFinderSpec dbQueryEnd() {
    EndFinderSpec spec;
    spec.names = "keldbquery";
    spec.nesting = END_NEST_NONE;
    spec.close = END_CLOSE_NEEDS_GT;
    spec.reexamine = 1;
    spec.trim = 0;
    return spec;
}

// --- kelDbSet

constexpr auto kDbSetSlots = ZARV_DESCRIBED_SLOTS(DbSet);

// --- keldbtransaction, keldbrollback

// Nested blocks counted without a message; the token after the end name
// is consumed unchecked.
EndFinderSpec dbTransactionEnd() {
    EndFinderSpec spec;
    spec.names = "keldbtransaction";
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

// --- kelDbTableColumns

constexpr auto kDbTableColumnsSlots = ZARV_DESCRIBED_SLOTS(DbTableColumns);

// --- keldbinsert (and the update form of the same parser)

// "dsn" is no synonym here: it is an unknown token.

// The two required texts are checked by the parser itself: their messages
// spell the words otherwise than the syntax errors do.
constexpr auto kDbInsertSlots = ZARV_DESCRIBED_SLOTS(DbInsert);

// --- KelDbProcedure, KelDbProcedureParam, KelDbProcedureResult

// Its own start tag inside the body is reported and counted; the token
// after the end name is taken unchecked.
EndFinderSpec dbProcedureEnd() {
    EndFinderSpec spec;
    spec.nesting = END_NEST_REFUSE;
    spec.close = END_CLOSE_UNCHECKED;
    spec.trim = 1;
    return spec;
}

constexpr auto kDbProcedureSlots = ZARV_DESCRIBED_SLOTS(DbProcedure);

constexpr auto kDbProcedureParamSlots = ZARV_DESCRIBED_SLOTS(DbProcedureParam);

constexpr auto kDbProcedureResultSlots = ZARV_DESCRIBED_SLOTS(DbProcedureResult);

}  // namespace

const TagDescriptor dbQueryTagDescriptor = describeTag("keldbquery", OP_DB_QUERY, kDbQuerySlots)
                                               .endingValue(ENDING_VALUE_DROPPED)
                                               .unknown(UNKNOWN_ILLEGAL_ONCE)
                                               .requiredBeforeAlloc(1)
                                               .missingEnd(MISSING_END_INPROPER)
                                               .bodyHash(BODY_HASH_ALWAYS_1)
                                               .endFinder(END_FINDER_AFTER, dbQueryEnd())
                                               .valueAccepted(dbQueryValueAccepted)
                                               .hasBody(dbQueryHasBody);

const TagDescriptor dbSetTagDescriptor = describeTag("kelDbSet", OP_DB_SET, kDbSetSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .requiredBeforeAlloc(1);

const TagDescriptor dbTransactionTagDescriptor =
    describeTag("keldbtransaction", OP_DB_TRANSACTION)
        .loop(LOOP_NONE)
        .endingValue(ENDING_VALUE_DROPPED)
        .endFinder(END_FINDER_AFTER, dbTransactionEnd());

const TagDescriptor dbRollbackTagDescriptor =
    describeTag("keldbrollback", OP_DB_ROLLBACK).loop(LOOP_NONE).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor dbTableColumnsTagDescriptor =
    describeTag("kelDbTableColumns", OP_DB_TABLE_COLUMNS, kDbTableColumnsSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .unknown(UNKNOWN_ILLEGAL_ONCE)
        .requiredBeforeAlloc(1);

const TagDescriptor dbInsertTagDescriptor = describeTag("keldbinsert", OP_DB_INSERT, kDbInsertSlots)
                                                .endingValue(ENDING_VALUE_DROPPED)
                                                .requiredBeforeAlloc(1);

// Without an end tag nothing is compiled: the end is searched first.
const TagDescriptor dbProcedureTagDescriptor =
    describeTag("KelDbProcedure", OP_DB_PROCEDURE, kDbProcedureSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1)
        .order(COMPILE_FIRST)
        .missingEnd(MISSING_END_AT_START_TAG)
        .endFinder(END_FINDER_BEFORE, dbProcedureEnd());

const TagDescriptor dbProcedureParamTagDescriptor =
    describeTag("KelDbProcedureParam", OP_DB_PROCEDURE_PARAM, kDbProcedureParamSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

const TagDescriptor dbProcedureResultTagDescriptor =
    describeTag("KelDbProcedureResult", OP_DB_PROCEDURE_RESULT, kDbProcedureResultSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

int parseDbInsertTag(TagParse& parse) {
    TagState state;
    initTagState(dbInsertTagDescriptor, state);
    if (readTagAttributes(parse, dbInsertTagDescriptor, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, parse.mode == 1 ? OP_DB_INSERT : OP_DB_UPDATE,
                        parse.context.tagLine)) {
        return 0;
    }
    if (state.texts[static_cast<std::size_t>(DbInsertSlot::Datasource)].empty()) {
        reportRequiredEmpty(parse, REQUIRED_STRING, "Datasource");
    }
    if (state.texts[static_cast<std::size_t>(DbInsertSlot::TableName)].empty()) {
        reportRequiredEmpty(parse, REQUIRED_STRING, "Tablename");
    }
    if (!compileTagSlots(parse, dbInsertTagDescriptor, state)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

int findDbTransactionEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("keldbtransaction"), dbTransactionTagDescriptor.endFinder,
                      endPosition);
}
