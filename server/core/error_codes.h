// The numbered errors the server raises: one row per code, and every raise
// names its code from here (raiseScriptError(context, ErrorCode::FILE_NOT_OPENED,
// ...)), never as a bare "10260". The page shows the code's text form
// ("Error Code = 10260: ...") and takes the code's three texts from the
// message file "zarvmsg.conf", section ErrorMsg: key + "c" (the comment),
// key + "e" (the explanation), key + "t" (the troubleshooting text).
//
// X(name, number, key)
//   name    the enumerator, named for what failed
//   number  the code; ErrorCode::name == number
//   key     the code's text form: as raised, as shown on the page and as
//           the stem of its texts in the message file; always the five
//           digits of number (checked below)
//
// Adding a code: a row here in number order, its three texts in
// data/zarvmsg.conf, and a raise that names it. The message file test
// (tests/runtime/message_file_test.cpp) fails until the shipped file has the
// texts and the row's shown comment is listed there; the source check fails
// on a code written as a string literal at a raise.
//
// The front ends' own codes (01000 of zarvel, 10010 of the web-server module
// for a broken connection) are not rows: the front ends link no server code
// and write their pages themselves.
#pragma once

// clang-format off
#define ZARV_ERROR_CODES(X)                                \
    X(NO_SCRIPT_NAMED, 10000, "10000")                     \
    X(FORM_INVALID, 10010, "10010")                        \
    X(DATA_SOURCE_UNUSABLE, 10020, "10020")                \
    X(QUERY_FAILED, 10022, "10022")                        \
    X(SQL_STATEMENT_FAILED, 10023, "10023")                \
    X(DATA_SOURCE_DEFINED, 10025, "10025")                 \
    X(ROW_KEY_MISSING, 10026, "10026")                     \
    X(FILE_NOT_FOUND, 10220, "10220")                      \
    X(FILE_TYPE_REFUSED, 10221, "10221")                   \
    X(OUTPUT_FAILED, 10230, "10230")                       \
    X(DIVISION_BY_ZERO, 10240, "10240")                    \
    X(LOG_ARGUMENT_RANGE, 10250, "10250")                  \
    X(EXP_ARGUMENT_RANGE, 10251, "10251")                  \
    X(FILE_NOT_OPENED, 10260, "10260")                     \
    X(INVALID_DATE, 10310, "10310")                        \
    X(SELECT_REFUSED, 10410, "10410")                      \
    X(INSERT_REFUSED, 10420, "10420")                      \
    X(UPDATE_REFUSED, 10430, "10430")                      \
    X(DELETE_REFUSED, 10440, "10440")                      \
    X(PROCEDURE_REFUSED, 10450, "10450")                   \
    X(DATA_SOURCE_PASSWORD, 10460, "10460")                \
    X(BAD_FILE_PATH, 10510, "10510")                       \
    X(READ_REFUSED, 10520, "10520")                        \
    X(WRITE_REFUSED, 10530, "10530")                       \
    X(RUN_DISABLED, 10610, "10610")                        \
    X(RUN_PASSWORD, 10620, "10620")                        \
    X(NATIVE_LIBRARY_PASSWORD, 10621, "10621")             \
    X(PUSH_PASSWORD, 10622, "10622")                       \
    X(READ_PASSWORD, 10650, "10650")                       \
    X(WRITE_PASSWORD, 10660, "10660")                      \
    X(RELOAD_PASSWORD, 10710, "10710")                     \
    X(STOP_PASSWORD, 10711, "10711")                       \
    X(CONFIG_PASSWORD, 10720, "10720")                     \
    X(ARGUMENT_MISSING, 10730, "10730")                    \
    X(VARIABLE_UNDEFINED, 10810, "10810")                  \
    X(VARIABLE_NOT_ASSIGNABLE, 10811, "10811")             \
    X(SHARED_LOCAL_MIX, 10812, "10812")                    \
    X(EXPRESSION_SYNTAX, 11010, "11010")                   \
    X(NOT_A_NUMBER, 11012, "11012")                        \
    X(TEMP_FILE_FAILED, 11020, "11020")                    \
    X(REQUEST_REFUSED, 12020, "12020")                     \
    X(FRONT_END_TOO_OLD, 12030, "12030")                   \
    X(TOO_MANY_COLUMNS, 12040, "12040")                    \
    X(SCRIPT_FAILED, 12080, "12080")                       \
    X(ARRAY_INDEX_RANGE, 12120, "12120")                   \
    X(NATIVE_LIBRARY_LOAD, 12132, "12132")                 \
    X(PAGE_ENDED_EARLY, 12140, "12140")                    \
    X(NESTING_TOO_DEEP, 12141, "12141")                    \
    X(SHARED_LOOP_WAIT, 12150, "12150")                    \
    X(SHARED_QUERY_CHANGED_IN_LOOP, 12151, "12151")        \
    X(SHARED_CHANGE_WAIT, 12152, "12152")                  \
    X(BAD_SOCKET_ADDRESS, 12200, "12200")                  \
    X(EXIT_FOR_OUTSIDE_LOOP, 12210, "12210")               \
    X(EXIT_WHILE_OUTSIDE_LOOP, 12220, "12220")             \
    X(BROWSER_CONNECTION_LOST, 13100, "13100")             \
    X(MAIL_RETRIEVE_FAILED, 15020, "15020")                \
    X(MAILBOX_COMMAND_FAILED, 15030, "15030")              \
    X(FTP_NO_CONNECTION, 15040, "15040")                   \
    X(FTP_COMMAND_FAILED, 15050, "15050")                  \
    X(MAILBOX_SELECT_FAILED, 15060, "15060")               \
    X(UNKNOWN_CUSTOM_TAG, 16010, "16010")                  \
    X(CLIENT_VARIABLES_OFF, 16020, "16020")                \
    X(NOT_A_VARIABLE, 16030, "16030")                      \
    X(REQUIRED_ATTRIBUTE_EMPTY, 17050, "17050")            \
    X(CFX_FAILED, 18030, "18030")                          \
    X(NOT_A_QUERY, 18050, "18050")                         \
    X(SUBROUTINE_NOT_FOUND, 19000, "19000")                \
    X(ARGUMENTS_MISMATCH, 19001, "19001")                  \
    X(REMOTE_CALL_DATA, 19002, "19002")                    \
    X(SOAP_DOCUMENT_FAILED, 20001, "20001")                \
    X(SOAP_UNDECODABLE, 20002, "20002")                    \
    X(SOAP_RESPONSE_FAILED, 20003, "20003")                \
    X(SOAP_METHOD_MISMATCH, 20004, "20004")                \
    X(EMPTY_COLUMN_NAME, 20020, "20020")
// clang-format on

enum class ErrorCode : int {
#define ZARV_ERROR_ENUMERATOR(name, number, key) name = number,
    ZARV_ERROR_CODES(ZARV_ERROR_ENUMERATOR)
#undef ZARV_ERROR_ENUMERATOR
};

// The code's text form ("10260"), where a code is handed on as text: to the
// ERROR structure, the message file, a thrown exception or the page.
constexpr const char* errorCodeText(ErrorCode code) {
    switch (code) {
#define ZARV_ERROR_TEXT(name, number, key) \
    case ErrorCode::name:                  \
        return key;
        ZARV_ERROR_CODES(ZARV_ERROR_TEXT)
#undef ZARV_ERROR_TEXT
    }
    return "";
}

namespace error_codes_detail {

// 1 when key is exactly the five digits of number.
constexpr bool keyIsNumber(const char* key, int number) {
    for (int i = 4; i >= 0; --i) {
        if (key[i] != '0' + number % 10)
            return false;
        number /= 10;
    }
    return key[5] == '\0' && number == 0;
}

#define ZARV_ERROR_KEY_CHECK(name, number, key) \
    static_assert(keyIsNumber(key, number), #name ": the key is not the code's five digits");
ZARV_ERROR_CODES(ZARV_ERROR_KEY_CHECK)
#undef ZARV_ERROR_KEY_CHECK

}  // namespace error_codes_detail
