#include "server/compiler/tags/db_tags.h"

namespace {

// --- keldbquery

const AttrDescriptor kDbQueryAttributes[] = {
    {"name", DbQuerySlot::Name, READ_VALUE, nullptr},
    {"datasource|dsn", DbQuerySlot::Datasource, READ_VALUE, nullptr},
    {"sql", DbQuerySlot::Sql, READ_VALUE, nullptr},
    {"maxrows", DbQuerySlot::Maxrows, READ_SIGNED_VALUE, nullptr},
    {"startrow", DbQuerySlot::Startrow, READ_SIGNED_VALUE, nullptr},
    {"debug", DbQuerySlot::Debug, READ_SIGNED_VALUE, "1"},
    {"EnableCursor", DbQuerySlot::EnableCursor, READ_SIGNED_VALUE, "1"},
    {"timeout", DbQuerySlot::Timeout, READ_SIGNED_VALUE, nullptr},
    {"binaryField", DbQuerySlot::BinaryField, READ_VALUE, nullptr},
    {"dsnpassword", DbQuerySlot::DsnPassword, READ_VALUE, nullptr},
    {"DelayExecute", DbQuerySlot::DelayExecute, READ_SIGNED_VALUE, nullptr},
};

const SlotDescriptor kDbQuerySlots[DbQuerySlot::FixedCount] = {
    {DbQuerySlot::Name, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY, "Name", REQUIRED_NO,
     FAIL_REPORT},
    {DbQuerySlot::Datasource, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Datasource",
     REQUIRED_STRING, FAIL_REPORT},
    {DbQuerySlot::Sql, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "SQL", REQUIRED_NO,
     FAIL_REPORT},
    {DbQuerySlot::Maxrows, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Maxrows", REQUIRED_NO,
     FAIL_REPORT},
    {DbQuerySlot::Startrow, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Startrow", REQUIRED_NO,
     FAIL_REPORT},
    {DbQuerySlot::Debug, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Debug", REQUIRED_NO,
     FAIL_REPORT},
    {DbQuerySlot::EnableCursor, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_ALWAYS, "EnableCursor",
     REQUIRED_NO, FAIL_REPORT},
    {DbQuerySlot::Timeout, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Timeout", REQUIRED_NO,
     FAIL_REPORT},
    {DbQuerySlot::BinaryField, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "BinaryField",
     REQUIRED_NO, FAIL_REPORT},
    {DbQuerySlot::DsnPassword, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "DsnPassword",
     REQUIRED_NO, FAIL_REPORT},
    {DbQuerySlot::DelayExecute, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_NOT_EMPTY, "DelayExecute",
     REQUIRED_NO, FAIL_REPORT},
};

// An sql attribute gives the statement: the tag then has no body and no
// end tag.
void dbQueryValueAccepted(TagState& state, int attribute) {
    if (kDbQueryAttributes[attribute].text == DbQuerySlot::Sql)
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

const AttrDescriptor kDbSetAttributes[] = {
    {"dsn|Datasource", DbSetSlot::Dsn, READ_VALUE, nullptr},
    {"username", DbSetSlot::Username, READ_VALUE, nullptr},
    {"password", DbSetSlot::Password, READ_VALUE, nullptr},
    {"AllowSelect", DbSetSlot::AllowSelect, READ_VALUE, nullptr},
    {"AllowInsert", DbSetSlot::AllowInsert, READ_VALUE, nullptr},
    {"AllowUpdate", DbSetSlot::AllowUpdate, READ_VALUE, nullptr},
    {"AllowDelete", DbSetSlot::AllowDelete, READ_VALUE, nullptr},
    {"AllowStoreProc", DbSetSlot::AllowStoreProc, READ_VALUE, nullptr},
    {"DataSourceType", DbSetSlot::DataSourceType, READ_VALUE, nullptr},
    {"DataBase", DbSetSlot::DataBase, READ_VALUE, nullptr},
    {"Host", DbSetSlot::Host, READ_VALUE, nullptr},
    {"port", DbSetSlot::Port, READ_VALUE, nullptr},
    {"ConnectionTime", DbSetSlot::ConnectionTime, READ_VALUE, nullptr},
};

constexpr SlotDescriptor dbSetSlot(int slot, AttrDefault kind, const char* text, CompileWhen when,
                                   const char* word) {
    return {slot, kind, text, COMPILE_VALUE, when, word, REQUIRED_NO, FAIL_REPORT};
}

const SlotDescriptor kDbSetSlots[DbSetSlot::FixedCount] = {
    {DbSetSlot::Dsn, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Dsn(DataSource)",
     REQUIRED_PARAMETER, FAIL_REPORT},
    dbSetSlot(DbSetSlot::Username, DEFAULT_NONE, nullptr, WHEN_NOT_EMPTY, "UserName"),
    dbSetSlot(DbSetSlot::Password, DEFAULT_NONE, nullptr, WHEN_NOT_EMPTY, "Password"),
    dbSetSlot(DbSetSlot::AllowSelect, DEFAULT_BARE, "1", WHEN_ALWAYS, "AllowSelect"),
    dbSetSlot(DbSetSlot::AllowInsert, DEFAULT_BARE, "1", WHEN_ALWAYS, "AllowInsert"),
    dbSetSlot(DbSetSlot::AllowUpdate, DEFAULT_BARE, "1", WHEN_ALWAYS, "AllowUpdate"),
    dbSetSlot(DbSetSlot::AllowDelete, DEFAULT_BARE, "1", WHEN_ALWAYS, "AllowDelete"),
    dbSetSlot(DbSetSlot::AllowStoreProc, DEFAULT_BARE, "1", WHEN_ALWAYS, "AllowStoreProc"),
    dbSetSlot(DbSetSlot::DataSourceType, DEFAULT_NONE, nullptr, WHEN_NOT_EMPTY, "DataSourceType"),
    dbSetSlot(DbSetSlot::DataBase, DEFAULT_NONE, nullptr, WHEN_NOT_EMPTY, "Database"),
    dbSetSlot(DbSetSlot::Host, DEFAULT_NONE, nullptr, WHEN_NOT_EMPTY, "Host"),
    dbSetSlot(DbSetSlot::Port, DEFAULT_BARE, "0", WHEN_ALWAYS, "Port"),
    dbSetSlot(DbSetSlot::ConnectionTime, DEFAULT_BARE, "100", WHEN_NOT_EMPTY, "ConnectTime"),
};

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

const AttrDescriptor kDbTableColumnsAttributes[] = {
    {"name", DbTableColumnsSlot::Name, READ_VALUE, nullptr},
    {"datasource|dsn", DbTableColumnsSlot::Datasource, READ_VALUE, nullptr},
    {"table", DbTableColumnsSlot::Table, READ_VALUE, nullptr},
    {"dsnpassword", DbTableColumnsSlot::DsnPassword, READ_VALUE, nullptr},
};

const SlotDescriptor kDbTableColumnsSlots[DbTableColumnsSlot::FixedCount] = {
    {DbTableColumnsSlot::Name, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY, "Name",
     REQUIRED_NO, FAIL_REPORT},
    {DbTableColumnsSlot::Datasource, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS,
     "Datasource", REQUIRED_STRING, FAIL_REPORT},
    optionalValueSlot(DbTableColumnsSlot::Table, "Table"),
    optionalValueSlot(DbTableColumnsSlot::DsnPassword, "DsnPassword"),
};

// --- keldbinsert (and the update form of the same parser)

// "dsn" is no synonym here: it is an unknown token.
const AttrDescriptor kDbInsertAttributes[] = {
    {"datasource", DbInsertSlot::Datasource, READ_VALUE, nullptr},
    {"tablename", DbInsertSlot::TableName, READ_VALUE, nullptr},
    {"tableowner", DbInsertSlot::TableOwner, READ_VALUE, nullptr},
    {"tablequalifier", DbInsertSlot::TableQualifier, READ_VALUE, nullptr},
    {"formfields", DbInsertSlot::FormFields, READ_VALUE, nullptr},
    {"key", DbInsertSlot::Key, READ_VALUE, nullptr},
    {"dsnpassword", DbInsertSlot::DsnPassword, READ_VALUE, nullptr},
};

// The two required texts are checked by the parser itself: their messages
// spell the words otherwise than the syntax errors do.
const SlotDescriptor kDbInsertSlots[DbInsertSlot::FixedCount] = {
    {DbInsertSlot::Datasource, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "DataSource",
     REQUIRED_NO, FAIL_REPORT},
    {DbInsertSlot::TableName, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "TableName",
     REQUIRED_NO, FAIL_REPORT},
    optionalValueSlot(DbInsertSlot::TableOwner, "TableOwner"),
    optionalValueSlot(DbInsertSlot::TableQualifier, "TableQualifier"),
    optionalValueSlot(DbInsertSlot::FormFields, "FromFields"),
    optionalValueSlot(DbInsertSlot::Key, "KeyFields"),
    optionalValueSlot(DbInsertSlot::DsnPassword, "DsnPassword"),
};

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

const AttrDescriptor kDbProcedureAttributes[] = {
    {"Procedure", DbProcedureSlot::Procedure, READ_VALUE, nullptr},
    {"DataSource|DSN", DbProcedureSlot::DataSource, READ_VALUE, nullptr},
    {"debug", DbProcedureSlot::Debug, READ_SIGNED_VALUE, "1"},
    {"DsnPassword", DbProcedureSlot::DsnPassword, READ_VALUE, nullptr},
};

const SlotDescriptor kDbProcedureSlots[DbProcedureSlot::FixedCount] = {
    optionalValueSlot(DbProcedureSlot::Procedure, "Procedure"),
    {DbProcedureSlot::DataSource, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Datasource",
     REQUIRED_STRING, FAIL_REPORT},
    {DbProcedureSlot::Debug, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Debug", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(DbProcedureSlot::DsnPassword, "DsnPassword"),
};

const AttrDescriptor kDbProcedureParamAttributes[] = {
    {"Type", DbProcedureParamSlot::Type, READ_VALUE, nullptr},
    {"InValue", DbProcedureParamSlot::InValue, READ_VALUE, nullptr},
    {"OutVar", DbProcedureParamSlot::OutVar, READ_UNQUOTED_SIGNED, nullptr},
    {"DbVarName", DbProcedureParamSlot::DbVarName, READ_VALUE, nullptr},
    {"SQLType", DbProcedureParamSlot::SqlType, READ_VALUE, nullptr},
    {"MaxLength", DbProcedureParamSlot::MaxLength, READ_VALUE, nullptr},
    {"Scale", DbProcedureParamSlot::Scale, READ_VALUE, nullptr},
    {"Null", DbProcedureParamSlot::Null, READ_VALUE, nullptr},
};

constexpr SlotDescriptor alwaysValueSlot(int slot, AttrDefault kind, const char* text,
                                         const char* word) {
    return {slot, kind, text, COMPILE_VALUE, WHEN_ALWAYS, word, REQUIRED_NO, FAIL_REPORT};
}

const SlotDescriptor kDbProcedureParamSlots[DbProcedureParamSlot::FixedCount] = {
    alwaysValueSlot(DbProcedureParamSlot::Type, DEFAULT_QUOTED, "IN", "Type"),
    optionalValueSlot(DbProcedureParamSlot::InValue, "InValue"),
    alwaysValueSlot(DbProcedureParamSlot::OutVar, DEFAULT_NONE, nullptr, "OutVar"),
    alwaysValueSlot(DbProcedureParamSlot::DbVarName, DEFAULT_NONE, nullptr, "DbVarName"),
    optionalValueSlot(DbProcedureParamSlot::SqlType, "SqlType"),
    alwaysValueSlot(DbProcedureParamSlot::MaxLength, DEFAULT_BARE, "-1", "MaxLength"),
    alwaysValueSlot(DbProcedureParamSlot::Scale, DEFAULT_BARE, "-1", "Scale"),
    alwaysValueSlot(DbProcedureParamSlot::Null, DEFAULT_NONE, nullptr, "Null"),
};

const AttrDescriptor kDbProcedureResultAttributes[] = {
    {"Name", DbProcedureResultSlot::Name, READ_VALUE, nullptr},
    {"ResultSet", DbProcedureResultSlot::ResultSet, READ_VALUE, nullptr},
    {"StartRow", DbProcedureResultSlot::StartRow, READ_SIGNED_VALUE, nullptr},
    {"MaxRows", DbProcedureResultSlot::MaxRows, READ_VALUE, nullptr},
};

const SlotDescriptor kDbProcedureResultSlots[DbProcedureResultSlot::FixedCount] = {
    alwaysValueSlot(DbProcedureResultSlot::Name, DEFAULT_NONE, nullptr, "Name"),
    {DbProcedureResultSlot::ResultSet, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_NOT_EMPTY,
     "ResultSet", REQUIRED_NO, FAIL_REPORT},
    alwaysValueSlot(DbProcedureResultSlot::StartRow, DEFAULT_BARE, "1", "StartRow"),
    alwaysValueSlot(DbProcedureResultSlot::MaxRows, DEFAULT_BARE, "-1", "MaxRows"),
};

}  // namespace

const TagDescriptor dbQueryTagDescriptor = describeTag("keldbquery", OP_DB_QUERY)
                                               .attributes(kDbQueryAttributes)
                                               .slots(kDbQuerySlots)
                                               .endingValue(ENDING_VALUE_DROPPED)
                                               .unknown(UNKNOWN_ILLEGAL_ONCE)
                                               .requiredBeforeAlloc(1)
                                               .missingEnd(MISSING_END_INPROPER)
                                               .bodyHash(BODY_HASH_ALWAYS_1)
                                               .endFinder(END_FINDER_AFTER, dbQueryEnd())
                                               .valueAccepted(dbQueryValueAccepted)
                                               .hasBody(dbQueryHasBody);

const TagDescriptor dbSetTagDescriptor = describeTag("kelDbSet", OP_DB_SET)
                                             .attributes(kDbSetAttributes)
                                             .slots(kDbSetSlots)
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
    describeTag("kelDbTableColumns", OP_DB_TABLE_COLUMNS)
        .attributes(kDbTableColumnsAttributes)
        .slots(kDbTableColumnsSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .unknown(UNKNOWN_ILLEGAL_ONCE)
        .requiredBeforeAlloc(1);

const TagDescriptor dbInsertTagDescriptor = describeTag("keldbinsert", OP_DB_INSERT)
                                                .attributes(kDbInsertAttributes)
                                                .slots(kDbInsertSlots)
                                                .endingValue(ENDING_VALUE_DROPPED)
                                                .requiredBeforeAlloc(1);

// Without an end tag nothing is compiled: the end is searched first.
const TagDescriptor dbProcedureTagDescriptor = describeTag("KelDbProcedure", OP_DB_PROCEDURE)
                                                   .attributes(kDbProcedureAttributes)
                                                   .slots(kDbProcedureSlots)
                                                   .endingValue(ENDING_VALUE_DROPPED)
                                                   .requiredBeforeAlloc(1)
                                                   .order(COMPILE_FIRST)
                                                   .missingEnd(MISSING_END_AT_START_TAG)
                                                   .endFinder(END_FINDER_BEFORE, dbProcedureEnd());

const TagDescriptor dbProcedureParamTagDescriptor =
    describeTag("KelDbProcedureParam", OP_DB_PROCEDURE_PARAM)
        .attributes(kDbProcedureParamAttributes)
        .slots(kDbProcedureParamSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

const TagDescriptor dbProcedureResultTagDescriptor =
    describeTag("KelDbProcedureResult", OP_DB_PROCEDURE_RESULT)
        .attributes(kDbProcedureResultAttributes)
        .slots(kDbProcedureResultSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

int parseDbInsertTag(TagParse& parse) {
    TagState state;
    initTagState(dbInsertTagDescriptor, state);
    if (readTagAttributes(parse.context, dbInsertTagDescriptor, parse.tagName, parse.lexer,
                          parse.source, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, parse.mode == 1 ? OP_DB_INSERT : OP_DB_UPDATE,
                        parse.context.tagLine)) {
        return 0;
    }
    if (state.texts[static_cast<std::size_t>(DbInsertSlot::Datasource)].empty()) {
        reportRequiredEmpty(parse.context, parse.lexer, parse.source, REQUIRED_STRING, "Datasource",
                            parse.tagName);
    }
    if (state.texts[static_cast<std::size_t>(DbInsertSlot::TableName)].empty()) {
        reportRequiredEmpty(parse.context, parse.lexer, parse.source, REQUIRED_STRING, "Tablename",
                            parse.tagName);
    }
    if (!compileTagSlots(parse.context, parse.lexer, dbInsertTagDescriptor, parse.tagName,
                         parse.source, state)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

int findDbTransactionEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                         int& endPosition) {
    return findTagEnd(context, dbTransactionTagDescriptor.endFinder, "keldbtransaction", lexer,
                      source, endPosition);
}
