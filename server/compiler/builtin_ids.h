// The numeric ids that compiled calls carry: built-in functions, XML node
// methods and the method of array and object values. The compiler looks a
// name up once and stores the id in the call's node; the runtime dispatches
// on these ids, so the numbers, gaps included, are the contract between the
// two. Ids 84 to 87, and every id not listed, belong to no function.
//
// Each table is one X-macro list below; the enumerators (for example
// BuiltinFunctionId::Len == 25) and the name tables are both generated from it,
// so a name and its id cannot drift apart.
#pragma once

// X(name, id), in the order of the ids.
#define ZARV_BUILTIN_FUNCTIONS(X) \
    X(valuelist, 1) \
    X(quotedvaluelist, 2) \
    X(preservesinglequotes, 3) \
    X(URLEncodedFormat, 4) \
    X(DateFormat, 5) \
    X(TimeFormat, 6) \
    X(NumberFormat, 7) \
    X(DecimalFormat, 8) \
    X(CurrentDateTime, 9) \
    X(CurrentTime, 10) \
    X(CurrentDate, 11) \
    X(Rnd, 12) \
    X(DollarFormat, 13) \
    X(YesNoFormat, 14) \
    X(StripCR, 15) \
    X(StrReplace, 16) \
    X(Format, 17) \
    X(ParagraphFormat, 18) \
    X(HTMLCodeFormat, 19) \
    X(HTMLEditFormat, 20) \
    X(ParameterExists, 21) \
    X(IncrementValue, 22) \
    X(DecrementValue, 23) \
    X(DefaultFileName, 24) \
    X(Len, 25) \
    X(StrCat, 26) \
    X(Left, 27) \
    X(Right, 28) \
    X(Mid, 29) \
    X(InStr, 30) \
    X(LCase, 31) \
    X(UCase, 32) \
    X(Asc, 33) \
    X(Chr, 34) \
    X(Abs, 35) \
    X(Int, 36) \
    X(DateDiff, 37) \
    X(LTrim, 38) \
    X(RTrim, 39) \
    X(Trim, 40) \
    X(ArrayCount, 41) \
    X(KelIniRefresh, 42) \
    X(KelIniGet, 43) \
    X(KelIniPut, 44) \
    X(KelGetVersion, 45) \
    X(GetTempFileName, 46) \
    X(kelMkDir, 47) \
    X(kelRmDir, 48) \
    X(kelCurDir, 49) \
    X(kelChDir, 50) \
    X(CurrentPath, 51) \
    X(IsDate, 52) \
    X(IsNumeric, 53) \
    X(DatePart, 54) \
    X(DateAdd, 55) \
    X(NumSubmittedVars, 56) \
    X(NumSubmittedUrlVars, 57) \
    X(SubmittedName, 58) \
    X(SubmittedValue, 59) \
    X(FileTime, 60) \
    X(IsMasked, 61) \
    X(Log, 62) \
    X(Exp, 63) \
    X(TreatedAsVar, 64) \
    X(ListCount, 65) \
    X(GetListElement, 66) \
    X(ClientDeleteVar, 67) \
    X(ClientVarList, 68) \
    X(ClientDeleteAllVars, 69) \
    X(ValidateCC, 70) \
    X(DecodeCC, 71) \
    X(KelDataSource, 72) \
    X(currentrow, 73) \
    X(Sin, 74) \
    X(Cos, 75) \
    X(SessionURLString, 76) \
    X(MkSessionId, 77) \
    X(CheckAdminPwd, 78) \
    X(MoveNext, 79) \
    X(MoveFirst, 80) \
    X(UploadFile, 81) \
    X(UploadedFileName, 82) \
    X(ToPhysicalPath, 83) \
    X(FileSize, 88) \
    X(FileType, 89) \
    X(WeekDay, 90) \
    X(Min, 161) \
    X(Max, 162) \
    X(QueryNew, 201) \
    X(QueryAddRow, 202) \
    X(QuerySetCell, 203) \
    X(QueryAddColumn, 204) \
    X(Fix, 210) \
    X(Ceiling, 211) \
    X(Round, 212) \
    X(Encrypt, 221) \
    X(Decrypt, 222) \
    X(AllBkTasks, 223) \
    X(BkTaskProperty, 224) \
    X(EncodeCC, 225) \
    X(KelGetConnection, 226) \
    X(ProcessorTimeUsed, 227) \
    X(JavaArrayObjectToZarv, 228) \
    X(ZarvArrayToJavaObject, 229) \
    X(EncryptPwd, 230) \
    X(RemoveChars, 341) \
    X(Insert, 342) \
    X(Reverse, 343) \
    X(ArrayMax, 411) \
    X(ArrayMin, 412) \
    X(ArraySum, 413) \
    X(ArraySort, 414) \
    X(ArrayAvg, 415) \
    X(ArrayAppend, 416) \
    X(ArrayPrepend, 417) \
    X(ArrayDeleteAt, 418) \
    X(ArrayInsertAt, 419) \
    X(ArrayToList, 420) \
    X(ListAppend, 661) \
    X(ListPrepend, 662) \
    X(ListContains, 663) \
    X(ListContainsNoCase, 664) \
    X(ListFind, 665) \
    X(ListFindNoCase, 666) \
    X(ListDeleteAt, 667) \
    X(ListInsertAt, 668) \
    X(ListToArray, 669) \
    X(Tan, 741) \
    X(MovePrev, 801) \
    X(MoveLast, 802)

#define ZARV_XML_NODE_METHODS(X) \
    X(Children, 1) \
    X(GetNodesByTagName, 2) \
    X(HasChildNodes, 3) \
    X(TagName, 4) \
    X(GetText, 5) \
    X(SetText, 6) \
    X(Attributes, 7) \
    X(GetAttribute, 8) \
    X(GetAttributeNode, 9) \
    X(SetAttribute, 10) \
    X(NewChild, 11) \
    X(RemoveChild, 12) \
    X(GetNodeName, 13) \
    X(GetNodeType, 14) \
    X(GetNodeValue, 15) \
    X(SetNodeValue, 16) \
    X(GetNameSpaceUri, 17) \
    X(GetPrefix, 18) \
    X(GetLocalName, 19)

#define ZARV_OBJECT_METHODS(X) \
    X(At, 50)

#define ZARV_ID_ENUMERATOR(name, id) name = id,
enum class BuiltinFunctionId : int { ZARV_BUILTIN_FUNCTIONS(ZARV_ID_ENUMERATOR) };
enum class XmlNodeMethodId : int { ZARV_XML_NODE_METHODS(ZARV_ID_ENUMERATOR) };
enum class ObjectMethodId : int { ZARV_OBJECT_METHODS(ZARV_ID_ENUMERATOR) };
#undef ZARV_ID_ENUMERATOR

// One name of a table; `name` is spelled as stored, lookups ignore case.
struct BuiltinNameEntry {
    const char* name;
    int id;
};

#define ZARV_ID_ENTRY(name, id) {#name, id},
inline constexpr BuiltinNameEntry BuiltinFunctionTable[] = {ZARV_BUILTIN_FUNCTIONS(ZARV_ID_ENTRY)};
inline constexpr BuiltinNameEntry XmlNodeMethodTable[] = {ZARV_XML_NODE_METHODS(ZARV_ID_ENTRY)};
inline constexpr BuiltinNameEntry ObjectMethodTable[] = {ZARV_OBJECT_METHODS(ZARV_ID_ENTRY)};
#undef ZARV_ID_ENTRY

inline constexpr int BuiltinFunctionCount = sizeof(BuiltinFunctionTable) / sizeof(BuiltinFunctionTable[0]);
inline constexpr int XmlNodeMethodCount = sizeof(XmlNodeMethodTable) / sizeof(XmlNodeMethodTable[0]);
inline constexpr int ObjectMethodCount = sizeof(ObjectMethodTable) / sizeof(ObjectMethodTable[0]);

static_assert(BuiltinFunctionCount == 130, "the built-in function table has 130 names");
static_assert(XmlNodeMethodCount == 19, "XML nodes have 19 methods");
static_assert(ObjectMethodCount == 1, "array and object values have one method");

// Prepares the three tables for lookups without a lock. Called once at
// start-up before any request is served; a second call does nothing.
void initBuiltinNameTables();

// The id of a name, compared without regard to case (ASCII); 0 when the name
// is not in the table.
int lookupBuiltinFunction(const char* name);
int lookupXmlNodeMethod(const char* name);
int lookupObjectMethod(const char* name);
