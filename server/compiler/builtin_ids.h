// The numeric ids of the built-in functions that compiled calls carry. The
// compiler looks a name up once (builtin_names.h) and stores the id in the
// call's node; the runtime dispatches on these ids, so the numbers, gaps
// included, are the contract between the two. Ids 84 to 87, and every id not
// listed, belong to no function. The methods of XML nodes and of array and
// object values have their own ids (method_ids.h).
//
// The table is one X-macro list below; the enumerators (for example
// BuiltinFunctionId::Len == 25) and the name table are both generated from it,
// so a name and its id cannot drift apart. The rows also say which function
// serves each id. A new row rebuilds the files that include this header:
// the tables made from every row and the files that name a function's id.
#pragma once

#include "server/compiler/builtin_names.h"

// The built-in functions: one row each, in the order of the ids. The
// compiler's name table, the enumerators and the run-time dispatch table
// (server/builtins/builtin_table.cpp) are all generated from it.
//
// X(name, id, function, kind, mode)
//   name      as stored in the name table (scripts may write it in any case)
//   function  the C++ function that serves it; several ids may share one
//   kind      how the dispatcher calls the function:
//               ENTRY          function(context, args, count, result)
//               MODE           function(context, mode, args, count, result)
//               NO_ARGS        function(context, result)
//               DISPATCHER     answered by the dispatcher itself (function:
//                              dispatcher); its arguments are never evaluated
//               NOT_AVAILABLE  the function's family has not landed yet: a
//                              call fails with "Error: built-in <name> is
//                              not available"
//   mode      the fixed mode a MODE function gets for this id (else 0)
// A built-in lands by defining its function (server/builtins/) and turning
// NOT_AVAILABLE into its kind; nothing else lists it. Each built-in checks
// its own minimum argument count (the calling convention of builtin_call.h).
// clang-format off
#define ZARV_BUILTIN_FUNCTIONS(X)                                             \
    X(valuelist, 1, builtinValueList, MODE, 0)                                \
    X(quotedvaluelist, 2, builtinValueList, MODE, 1)                          \
    X(preservesinglequotes, 3, builtinPreserveSingleQuotes, ENTRY, 0) \
    X(URLEncodedFormat, 4, builtinURLEncodedFormat, ENTRY, 0)                 \
    X(DateFormat, 5, builtinDateTimeFormat, MODE, 1)                          \
    X(TimeFormat, 6, builtinDateTimeFormat, MODE, 0)                          \
    X(NumberFormat, 7, builtinNumberFormat, ENTRY, 0)                         \
    X(DecimalFormat, 8, builtinDecimalFormat, ENTRY, 0)                       \
    X(CurrentDateTime, 9, builtinCurrentDateTime, NO_ARGS, 0)                 \
    X(CurrentTime, 10, builtinCurrentTime, NO_ARGS, 0)                        \
    X(CurrentDate, 11, builtinCurrentDate, NO_ARGS, 0)                        \
    X(Rnd, 12, builtinRnd, ENTRY, 0)                                          \
    X(DollarFormat, 13, builtinDollarFormat, ENTRY, 0)                        \
    X(YesNoFormat, 14, builtinYesNoFormat, ENTRY, 0)                          \
    X(StripCR, 15, builtinStripCR, ENTRY, 0)                                  \
    X(StrReplace, 16, builtinStrReplace, ENTRY, 0)                            \
    X(Format, 17, builtinFormat, ENTRY, 0)                                    \
    X(ParagraphFormat, 18, builtinParagraphFormat, ENTRY, 0)                  \
    X(HTMLCodeFormat, 19, builtinHtmlFormat, MODE, 1)                         \
    X(HTMLEditFormat, 20, builtinHtmlFormat, MODE, 0)                         \
    X(ParameterExists, 21, builtinParameterExists, ENTRY, 0)          \
    X(IncrementValue, 22, builtinStepValue, MODE, 1)                          \
    X(DecrementValue, 23, builtinStepValue, MODE, 0)                          \
    X(DefaultFileName, 24, builtinDefaultFileName, ENTRY, 0)          \
    X(Len, 25, builtinLen, ENTRY, 0)                                          \
    X(StrCat, 26, builtinStrCat, ENTRY, 0)                                    \
    X(Left, 27, builtinLeftRightMid, MODE, -1)                                \
    X(Right, 28, builtinLeftRightMid, MODE, 1)                                \
    X(Mid, 29, builtinLeftRightMid, MODE, 0)                                  \
    X(InStr, 30, builtinInStr, ENTRY, 0)                                      \
    X(LCase, 31, builtinChangeCase, MODE, 1)                                  \
    X(UCase, 32, builtinChangeCase, MODE, 0)                                  \
    X(Asc, 33, builtinAsc, ENTRY, 0)                                          \
    X(Chr, 34, builtinChr, ENTRY, 0)                                          \
    X(Abs, 35, builtinAbs, ENTRY, 0)                                          \
    X(Int, 36, builtinInt, ENTRY, 0)                                          \
    X(DateDiff, 37, builtinDateDiff, ENTRY, 0)                                \
    X(LTrim, 38, builtinTrim, MODE, 1)                                        \
    X(RTrim, 39, builtinTrim, MODE, 2)                                        \
    X(Trim, 40, builtinTrim, MODE, 0)                                         \
    X(ArrayCount, 41, builtinArrayCount, ENTRY, 0)                            \
    X(KelIniRefresh, 42, builtinKelIniRefresh, ENTRY, 0)              \
    X(KelIniGet, 43, builtinKelIniGet, ENTRY, 0)                      \
    X(KelIniPut, 44, builtinKelIniPut, ENTRY, 0)                      \
    X(KelGetVersion, 45, builtinKelGetVersion, ENTRY, 0)              \
    X(GetTempFileName, 46, builtinGetTempFileName, ENTRY, 0)          \
    X(kelMkDir, 47, builtinKelMkDir, ENTRY, 0)                        \
    X(kelRmDir, 48, builtinKelRmDir, ENTRY, 0)                        \
    X(kelCurDir, 49, builtinKelCurDir, ENTRY, 0)                      \
    X(kelChDir, 50, builtinKelChDir, ENTRY, 0)                        \
    X(CurrentPath, 51, dispatcher, DISPATCHER, 0)                             \
    X(IsDate, 52, builtinIsDate, ENTRY, 0)                                    \
    X(IsNumeric, 53, builtinIsNumeric, ENTRY, 0)                              \
    X(DatePart, 54, builtinDatePart, ENTRY, 0)                                \
    X(DateAdd, 55, builtinDateAdd, ENTRY, 0)                                  \
    X(NumSubmittedVars, 56, dispatcher, DISPATCHER, 0)                        \
    X(NumSubmittedUrlVars, 57, dispatcher, DISPATCHER, 0)                     \
    X(SubmittedName, 58, builtinSubmittedName, ENTRY, 0)              \
    X(SubmittedValue, 59, builtinSubmittedValue, ENTRY, 0)            \
    X(FileTime, 60, builtinFileTime, ENTRY, 0)                        \
    X(IsMasked, 61, builtinIsMasked, ENTRY, 0)                                \
    X(Log, 62, builtinLog, ENTRY, 0)                                          \
    X(Exp, 63, builtinExp, ENTRY, 0)                                          \
    X(TreatedAsVar, 64, builtinTreatedAsVar, ENTRY, 0)                \
    X(ListCount, 65, builtinListCount, ENTRY, 0)                              \
    X(GetListElement, 66, builtinGetListElement, ENTRY, 0)                    \
    X(ClientDeleteVar, 67, builtinClientDeleteVar, ENTRY, 0)          \
    X(ClientVarList, 68, builtinClientVarList, ENTRY, 0)              \
    X(ClientDeleteAllVars, 69, builtinClientDeleteAllVars, ENTRY, 0)  \
    X(ValidateCC, 70, builtinValidateCC, ENTRY, 0)                            \
    X(DecodeCC, 71, builtinDecodeCC, ENTRY, 0)                                \
    X(KelDataSource, 72, builtinKelDataSource, ENTRY, 0)              \
    X(currentrow, 73, dispatcher, DISPATCHER, 0)                              \
    X(Sin, 74, builtinTrig, MODE, 1)                                          \
    X(Cos, 75, builtinTrig, MODE, 2)                                          \
    X(SessionURLString, 76, dispatcher, DISPATCHER, 0)                        \
    X(MkSessionId, 77, builtinMkSessionId, ENTRY, 0)                  \
    X(CheckAdminPwd, 78, builtinCheckAdminPwd, ENTRY, 0)              \
    X(MoveNext, 79, builtinMoveNext, ENTRY, 0)                                \
    X(MoveFirst, 80, builtinMoveFirst, ENTRY, 0)                              \
    X(UploadFile, 81, builtinUploadFile, ENTRY, 0)                    \
    X(UploadedFileName, 82, builtinUploadedFileName, ENTRY, 0)        \
    X(ToPhysicalPath, 83, builtinToPhysicalPath, ENTRY, 0)            \
    X(FileSize, 88, builtinFileSize, ENTRY, 0)                        \
    X(FileType, 89, builtinFileType, ENTRY, 0)                        \
    X(WeekDay, 90, builtinWeekDay, ENTRY, 0)                                  \
    X(Min, 161, builtinMin, ENTRY, 0)                                         \
    X(Max, 162, builtinMax, ENTRY, 0)                                         \
    X(QueryNew, 201, builtinQueryNew, ENTRY, 0)                               \
    X(QueryAddRow, 202, builtinQueryAddRow, ENTRY, 0)                         \
    X(QuerySetCell, 203, builtinQuerySetCell, ENTRY, 0)                       \
    X(QueryAddColumn, 204, builtinQueryAddColumn, ENTRY, 0)                   \
    X(Fix, 210, builtinFix, ENTRY, 0)                                         \
    X(Ceiling, 211, builtinCeiling, ENTRY, 0)                                 \
    X(Round, 212, builtinRound, ENTRY, 0)                                     \
    X(Encrypt, 221, builtinEncrypt, ENTRY, 0)                                 \
    X(Decrypt, 222, builtinDecrypt, ENTRY, 0)                                 \
    X(AllBkTasks, 223, builtinAllBkTasks, ENTRY, 0)                   \
    X(BkTaskProperty, 224, builtinBkTaskProperty, ENTRY, 0)           \
    X(EncodeCC, 225, builtinEncodeCC, ENTRY, 0)                               \
    X(KelGetConnection, 226, dispatcher, DISPATCHER, 0)                       \
    X(ProcessorTimeUsed, 227, builtinProcessorTimeUsed, ENTRY, 0)             \
    X(JavaArrayObjectToZarv, 228, builtinJavaArrayObjectToZarv, ENTRY, 0)     \
    X(ZarvArrayToJavaObject, 229, builtinZarvArrayToJavaObject, ENTRY, 0)     \
    X(EncryptPwd, 230, builtinEncryptPwd, ENTRY, 0)                           \
    X(RemoveChars, 341, builtinRemoveChars, ENTRY, 0)                         \
    X(Insert, 342, builtinInsert, ENTRY, 0)                                   \
    X(Reverse, 343, builtinReverse, ENTRY, 0)                                 \
    X(ArrayMax, 411, builtinArrayMax, ENTRY, 0)                               \
    X(ArrayMin, 412, builtinArrayMin, ENTRY, 0)                               \
    X(ArraySum, 413, builtinArraySum, ENTRY, 0)                               \
    X(ArraySort, 414, builtinArraySort, ENTRY, 0)                             \
    X(ArrayAvg, 415, builtinArrayAvg, ENTRY, 0)                               \
    X(ArrayAppend, 416, builtinArrayAppend, ENTRY, 0)                         \
    X(ArrayPrepend, 417, builtinArrayPrepend, ENTRY, 0)                       \
    X(ArrayDeleteAt, 418, builtinArrayDeleteAt, ENTRY, 0)                     \
    X(ArrayInsertAt, 419, builtinArrayInsertAt, ENTRY, 0)                     \
    X(ArrayToList, 420, builtinArrayToList, ENTRY, 0)                         \
    X(ListAppend, 661, builtinListAppend, ENTRY, 0)                           \
    X(ListPrepend, 662, builtinListPrepend, ENTRY, 0)                         \
    X(ListContains, 663, builtinListContains, MODE, 1)                        \
    X(ListContainsNoCase, 664, builtinListContains, MODE, 0)                  \
    X(ListFind, 665, builtinListFind, MODE, 1)                                \
    X(ListFindNoCase, 666, builtinListFind, MODE, 0)                          \
    X(ListDeleteAt, 667, builtinListDeleteAt, ENTRY, 0)                       \
    X(ListInsertAt, 668, builtinListInsertAt, ENTRY, 0)                       \
    X(ListToArray, 669, builtinListToArray, ENTRY, 0)                         \
    X(Tan, 741, builtinTrig, MODE, 3)                                         \
    X(MovePrev, 801, builtinMovePrev, ENTRY, 0)                               \
    X(MoveLast, 802, builtinMoveLast, ENTRY, 0)
// clang-format on

#define ZARV_ID_ENUMERATOR(name, id, ...) name = id,
enum class BuiltinFunctionId : int { ZARV_BUILTIN_FUNCTIONS(ZARV_ID_ENUMERATOR) };
#undef ZARV_ID_ENUMERATOR

#define ZARV_ID_ENTRY(name, id, ...) {#name, id},
inline constexpr BuiltinNameEntry BuiltinFunctionTable[] = {ZARV_BUILTIN_FUNCTIONS(ZARV_ID_ENTRY)};
#undef ZARV_ID_ENTRY

inline constexpr int BuiltinFunctionCount =
    sizeof(BuiltinFunctionTable) / sizeof(BuiltinFunctionTable[0]);

// The stored name of a built-in function's id; null for an id no function has.
constexpr const char* builtinFunctionName(int id) {
    switch (id) {
// clang-format off
#define ZARV_ID_NAME_CASE(name, id, ...) \
    case id:                             \
        return #name;
        // clang-format on
        ZARV_BUILTIN_FUNCTIONS(ZARV_ID_NAME_CASE)
#undef ZARV_ID_NAME_CASE
        default:
            return nullptr;
    }
}
