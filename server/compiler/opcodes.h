// The opcode contract between the tag parsers and the interpreter.
//
// Every statement kind has a number, a constant, the tag names that produce
// it, the display name the interpreter's failure trace prints, whether the
// interpreter's main walk runs it, the layout of its SlotArray (a fixed
// part whose slots are named below, optionally followed by a repeated group:
// parameters of calls, extra SOAP attributes), and the parser and executor
// that serve it. The tables are generated from one list each, so a name and
// its number cannot drift apart; tests compare them with a fixture typed by
// hand.
//
// A slot struct `XxxSlot` names the fixed slots in slot order and ends with
// `FixedCount`; a group struct `XxxGroup` names the slots of one repeated
// entry relative to its first slot and ends with `Size`. The repeated entries
// start at the fixed count. Each slot also carries the attribute names that
// fill it ("|" between synonyms; empty for a positional operand or a slot the
// parser writes itself), which each tag's descriptor must agree with, and
// may carry a form saying how the descriptor framework reads and compiles it
// (SlotForm, tags/tag_descriptors.h), from which the descriptor arrays of a
// tag that reads its attributes in slot order are generated.
#pragma once

// ---------------------------------------------------------------------------
// Slot lists: S(identifier, "attribute names") or S(identifier, "names", form)
// ---------------------------------------------------------------------------

#define ZARV_SLOTS_None(S)
// Two positional slots, both with empty attribute names, so parseSetTag (the OWN parser in the
// OP_SET row) fills them itself rather than the descriptor framework. Through
// ZARV_DECLARE_SLOT_STRUCT this gives SetSlot::Variable = 0, SetSlot::Value = 1 and
// SetSlot::FixedCount = 2, and kSlotAttrs_Set becomes {"", "", nullptr}. OP_SET pairs the list
// with NoGroup, whose Size is 0, so no repeated entries follow the two fixed slots. Swapping the
// two S entries would renumber the enumerators and silently change which operand every reader of
// SetSlot picks up.
#define ZARV_SLOTS_Set(S) S(Variable, "") S(Value, "")
// Four positional operands in the order Counter 0, From 1, To 2, Step 3, so ForSlot::FixedCount is
// 4 and a loop's SlotArray has four fixed slots. All attribute names are empty because
// parseForTag, the OWN parser of the OP_FOR row, writes each slot itself. The loop body is not
// kept in a slot: the row gives OP_FOR the body role LIST_STATEMENTS, so the nested statements go
// to the body list and these slots hold only the loop's bounds. kSlotNames_For lists the four
// names in the same order, so entry i names ForSlot enumerator i.
#define ZARV_SLOTS_For(S) S(Counter, "") S(From, "") S(To, "") S(Step, "")
// A single positional Condition slot, so IfSlot::Condition is 0 and IfSlot::FixedCount is 1. The
// OP_IF row serves both tag names "kelif" and "kelelseif" with the one mode "0", and gives the
// statement a body role of LIST_STATEMENTS and an else role of LIST_ELSE_PART, so the branches
// live in those lists while this slot holds only the test. While has the same shape but is a list
// of its own, so WhileSlot and IfSlot are separate structs in separate generated headers and a
// change to one leaves the other untouched.
#define ZARV_SLOTS_If(S) S(Condition, "")
// clang-format off
#define ZARV_SLOTS_Print(S)                                                                   \
    S(Query, "Query") S(Maxrows, "Maxrows") S(Startrow, "Startrow") S(Group, "Group")         \
    S(To, "To") S(From, "From") S(Subject, "Subject") S(Cc, "Cc") S(ReplyTo, "ReplyTo")       \
    S(Type, "Type") S(Attach, "Attach") S(RemoveAttachFile, "RemoveAttachFile")               \
    S(SendMode, "SendMode") S(File, "File") S(Password, "Password") S(Preformat, "Preformat") \
    S(Htmlformat, "Htmlformat") S(Binaryfile, "Binaryfile") S(Charset, "Charset")             \
    S(TransferEncoding, "TransferEncoding") S(ForegroundMail, "ForegroundMail")
// clang-format on
#define ZARV_SLOTS_OutputExpr(S) S(Expr, "")
// clang-format off
#define ZARV_SLOTS_DbSet(S)                                                                  \
    S(Dsn, "dsn|Datasource", always().required().word("Dsn(DataSource)"))                    \
    S(Username, "username", word("UserName")) S(Password, "password")                        \
    S(AllowSelect, "AllowSelect", bare("1").always())                                        \
    S(AllowInsert, "AllowInsert", bare("1").always())                                        \
    S(AllowUpdate, "AllowUpdate", bare("1").always())                                        \
    S(AllowDelete, "AllowDelete", bare("1").always())                                        \
    S(AllowStoreProc, "AllowStoreProc", bare("1").always())                                  \
    S(DataSourceType, "DataSourceType") S(DataBase, "DataBase", word("Database"))            \
    S(Host, "Host") S(Port, "port", bare("0").always())                                      \
    S(ConnectionTime, "ConnectionTime", bare("100").word("ConnectTime"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_DbQuery(S)                                                                \
    S(Name, "name", asName()) S(Datasource, "datasource|dsn", always().requiredString())     \
    S(Sql, "sql", word("SQL")) S(Maxrows, "maxrows", signedValue().bare("-1").always())      \
    S(Startrow, "startrow", signedValue().bare("-1").always())                               \
    S(Debug, "debug", signedValue().flag("1").bare("-1").always())                           \
    S(EnableCursor, "EnableCursor", signedValue().flag("1").bare("0").always())              \
    S(Timeout, "timeout", signedValue().bare("-1").always()) S(BinaryField, "binaryField")   \
    S(DsnPassword, "dsnpassword") S(DelayExecute, "DelayExecute", signedValue().bare("1"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_PrintTable(S)                                                             \
    S(Query, "query") S(Maxrows, "maxrows") S(ColSpacing, "colspacing")                      \
    S(HeaderLines, "headerlines") S(HtmlTable, "htmltable") S(Border, "border")              \
    S(ColHeaders, "colheaders") S(Startrow, "startrow") S(WidthStyle, "widthstyle")          \
    S(File, "File") S(Password, "password") S(Delimiter, "delimiter") S(Array, "array")      \
    S(TableWidth, "tablewidth") S(ColPadding, "ColPadding")
// clang-format on
// clang-format off
#define ZARV_SLOTS_DbInsert(S)                                                               \
    S(Datasource, "datasource", always().word("DataSource"))                                 \
    S(TableName, "tablename", always()) S(TableOwner, "tableowner")                          \
    S(TableQualifier, "tablequalifier") S(FormFields, "formfields", word("FromFields"))      \
    S(Key, "key", word("KeyFields")) S(DsnPassword, "dsnpassword")
// clang-format on
#define ZARV_SLOTS_Include(S) S(Script, "template|script|code", single())
// clang-format off
#define ZARV_SLOTS_PrintTableCol(S)                                                          \
    S(Width, "width") S(Text, "text") S(Header, "header") S(Align, "align")                  \
    S(BgColor, "bgcolor") S(VAlign, "valign") S(HeaderAlign, "headerAlign")                  \
    S(HeaderVAlign, "headerValign") S(HeaderBgColor, "headerbgcolor")
// clang-format on
// clang-format off
#define ZARV_SLOTS_RunExe(S)                                                                 \
    S(Exe, "Exe") S(Type, "type") S(InPara, "inpara")                                        \
    S(OutVar, "outvar", signedValue().word("OutPara"))                                       \
    S(Timeout, "timeout", quoted("INFINITE")) S(Password, "password")
// clang-format on
// clang-format off
#define ZARV_SLOTS_RunDll(S)                                                                 \
    S(FunctionName, "FunctionName", always().requiredString())                               \
    S(LibraryName, "LibraryName", always().requiredString())                                 \
    S(Ret, "Ret|RetVar", unquotedSigned().word("RetVar")) S(Password, "password")
// clang-format on
// clang-format off
#define ZARV_SLOTS_FileOpen(S)                                                               \
    S(Name, "Name|File", always().required()) S(Mode, "mode") S(Lock, "lock")                \
    S(As, "as", asName()) S(Ret, "Ret", unquotedSigned()) S(Password, "Password")            \
    S(Binary, "Binary", bare("0"))
// clang-format on
#define ZARV_SLOTS_FileClose(S) S(File, "File|Alias", single())
// clang-format off
#define ZARV_SLOTS_FileGet(S)                                                                \
    S(File, "File|Alias", always().required()) S(Result, "result", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_FilePut(S)                                                                \
    S(File, "File|Alias", always().required()) S(Value, "Value", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_FileGetAll(S)                                                             \
    S(File, "File") S(Result, "Result", signedValue()) S(Error, "Error", signedValue())      \
    S(Password, "Password") S(NullTo, "NullTo")
// clang-format on
// clang-format off
#define ZARV_SLOTS_Profile(S)                                                                \
    S(Section, "section") S(Key, "key") S(Result, "result|value") S(Size, "size")           \
    S(File, "file") S(Password, "Password")
// clang-format on
#define ZARV_SLOTS_While(S) S(Condition, "")
// The value being switched on sits alone in slot 0, so SelectCaseSlot::FixedCount is 1. Its
// attribute name is empty, so parseSelectCaseTag, the OWN parser of OP_SELECT_CASE, writes it. The
// row's body role is LIST_CASES rather than LIST_STATEMENTS, so the body list of a select
// statement holds case entries, and the Case and CaseElse rows below carry NONE for both parser
// and executor: by the table's legend they have no dispatcher entry and no executor of their own
// and are read by the enclosing statement's parser and executor.
#define ZARV_SLOTS_SelectCase(S) S(Expr, "")
// One positional Value slot at index 0, FixedCount 1. OP_CASE's row has parser NONE and executor
// NONE, so no tag table or executor table entry is generated for it even though it has the tag
// name "kelcase"; the select statement's parser builds it and the select statement's executor
// reads this slot. The row's body role LIST_STATEMENTS holds the statements run for that case.
// With an empty display name, the failure trace prints no name for a case statement.
#define ZARV_SLOTS_Case(S) S(Value, "")
// Also one positional Value slot at index 0, so CaseElseSlot::Value and CaseSlot::Value are the
// same index and code that reads slot 0 of either kind lands on the same position. It is declared
// as a separate list, so it has its own CaseElseSlot struct and generated header. Like OP_CASE,
// the OP_CASE_ELSE row has parser NONE and executor NONE and an empty display name, so only the
// enclosing select statement's parser and executor handle it, and its body list holds the
// statements of the else branch.
#define ZARV_SLOTS_CaseElse(S) S(Value, "")
// clang-format off
#define ZARV_SLOTS_FileDelete(S)                                                             \
    S(Name, "Name|File", always().required()) S(Password, "Password")                        \
    S(Recursive, "Recursive", bare("0")) S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_FileCopy(S)                                                               \
    S(From, "from|FromFile", always().required()) S(To, "to|ToFile", always().required())    \
    S(Ret, "Ret", unquotedSigned()) S(FromPassword, "fromPassword")                          \
    S(ToPassword, "toPassword")                                                              \
    S(OverWrite, "OverWrite", bare("0").always().noWord().silentStop())
// clang-format on
#define ZARV_SLOTS_Location(S) S(Url, "URL", single().word("URL"))
// clang-format off
#define ZARV_SLOTS_Cookie(S)                                                                 \
    S(Name, "name", always().required()) S(Value, "value", always())                         \
    S(Expires, "expires", word("Date")) S(Path, "path", quoted("/").always())                \
    S(Secure, "secure", flag("1").bare("0").always()) S(Domain, "domain")
// clang-format on
#define ZARV_SLOTS_Sleep(S) S(Seconds, "Seconds", bare("0").single())
// One slot whose attribute name is "Password" and whose form is single(), read by the descriptor
// framework in tags/tag_descriptors.h. IniRefreshSlot::Password is 0 and FixedCount is 1, and
// kSlotAttrs_IniRefresh is {"Password", nullptr}. The OP_INI_REFRESH row names
// iniRefreshTagDescriptor under DESCRIBED, so the generated header declares that descriptor extern
// and the family file must define it, agreeing with this attribute name. The row sets header NO
// and countdown NONE, so the statement adds no header statement and does not take part in the
// header countdown.
#define ZARV_SLOTS_IniRefresh(S) S(Password, "Password", single())
// clang-format off
#define ZARV_SLOTS_Eval(S)                                                                   \
    S(CodeVar, "CodeVar", signedValue()) S(CodeFile, "CodeFile")                             \
    S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_RunScript(S)                                                              \
    S(ScriptVar, "ScriptVar", signedValue()) S(ScriptFile, "ScriptFile")                     \
    S(Ret, "Ret|RetVar", unquotedSigned().word("RetVar"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_Check(S)                                                                  \
    S(CodeSource, "") S(Code, "CodeVar|CodeFile") S(ReadPassword, "ReadPassword")           \
    S(WritePassword, "WritePassword") S(Ret, "Ret|RetVar")
// clang-format on
#define ZARV_SLOTS_VarExistCheck(S) S(Value, "")
// clang-format off
#define ZARV_SLOTS_SocketOpen(S)                                                             \
    S(Host, "Host|DomainName|IPAddress") S(Port, "Port|PortNumber") S(Name, "Name")          \
    S(Handle, "Handle") S(Timeout, "Timeout") S(Result, "Result|RetVar")                     \
    S(AddressKind, "") S(HandleMode, "")
// clang-format on
// clang-format off
#define ZARV_SLOTS_SocketClose(S)                                                            \
    S(Socket, "Socket") S(Handle, "Handle", unquotedSigned())                                \
    S(Result, "Result|RetVar", unquotedSigned().word("Result(RetVar)"))                      \
    S(HandleMode, "", bare("1").literal().always().noWord().silentStop())
// clang-format on
// clang-format off
#define ZARV_SLOTS_SocketSend(S)                                                             \
    S(Socket, "Socket", always().required()) S(Text, "Text") S(File, "File")                 \
    S(Password, "Password") S(Result, "Result")
// clang-format on
// clang-format off
#define ZARV_SLOTS_SocketReceive(S)                                                          \
    S(Socket, "Socket", always().required()) S(Text, "Text", signedValue())                  \
    S(Result, "Result", signedValue()) S(NumOfChars, "NumOfChars", bare("-1"))               \
    S(NullTo, "NullTo")                                                                      \
    S(NulReplace, "", bare("0").literal().always().noWord().silentStop()) S(File, "File")    \
    S(Password, "Password") S(Append, "Append", bare("0"))                                   \
    S(NumOfCharsGot, "NumOfCharsGot", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_SocketSendText(S)                                                         \
    S(Text, "Text") S(Handle, "Handle", unquotedSigned().always().required())                \
    S(RetVar, "RetVar", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_SocketRcvText(S)                                                          \
    S(Text, "Text") S(Handle, "Handle", unquotedSigned().always().required())                \
    S(RetVar, "RetVar", unquotedSigned()) S(NullTo, "NullTo")                                \
    S(NulReplace, "", bare("0").literal().always().noWord().silentStop())
// clang-format on
#define ZARV_SLOTS_Authenticate(S) S(Realm, "Realm", single())
// Two slots named by attribute, Type at 0 and Password at 1, neither carrying a form. The
// OP_CONTENT row names contentTagDescriptor under DESCRIBED, so the descriptor framework compiles
// the tag and that descriptor must agree with these names in this order. The row also sets header
// YES, so one header statement is added per tag that compiled, and countdown AFTER, so the header
// countdown follows the executor once it has run; HeaderCountdown in interpreter.h gives the exact
// rule. The same list name is used by no other row.
#define ZARV_SLOTS_Content(S) S(Type, "Type") S(Password, "Password")
// clang-format off
#define ZARV_SLOTS_Client(S)                                                                 \
    S(Name, "Name") S(Persistent, "Persistent", bare("1")) S(Ucid, "UCID", word("UCID"))     \
    S(Timeout, "timeout", bare("-1")) S(Action, "Action") S(Ret, "Ret", unquotedSigned())
// clang-format on
#define ZARV_SLOTS_DeleteVar(S) S(Name, "")
// clang-format off
#define ZARV_SLOTS_Counter(S)                                                                \
    S(Value, "Value", bare("-1").always())                                                   \
    S(FrameThick, "FrameThick", signedValue().bare("6").always())                            \
    S(FrameColor, "FrameColor") S(DigitStyle, "DigitStyle")                                  \
    S(UseStrip, "UseStrip", signedValue().bare("1").always())                                \
    S(SubDir, "SubDir", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Object(S)                                                                 \
    S(Type, "Type") S(ProgId, "ProgID|Class") S(As, "As") S(Locale, "Locale")                \
    S(Context, "Context|ServerType")
// clang-format on
// clang-format off
#define ZARV_SLOTS_PopOpen(S)                                                                \
    S(Host, "Host") S(Port, "Port", bare("-1").always()) S(UserName, "UserName")             \
    S(Password, "Password") S(Name, "Name", asName().always().required())                    \
    S(Timeout, "Timeout", bare("-1").always()) S(Imap, "IMAP", bare("0").always())
// clang-format on
// clang-format off
#define ZARV_SLOTS_PopRetrieve(S)                                                            \
    S(MailBox, "MailBox") S(MessageNumber, "MessageNumber") S(Lines, "Lines")                \
    S(AttachmentFlag, "") S(AttachmentPath, "AttachmentPath")                                \
    S(AttachmentPathPassword, "AttachmentPathPassword") S(Maxrows, "maxrows")                \
    S(Startrow, "startrow") S(CountMailOnly, "CountMailOnly")
// clang-format on
// clang-format off
#define ZARV_SLOTS_PopDelete(S)                                                              \
    S(MailBox, "MailBox", always().required().word("Mailbox"))                               \
    S(MessageNumber, "MessageNumber")
// clang-format on
#define ZARV_SLOTS_PopMailBox(S) S(MailBox, "MailBox", single().required().word("Mailbox"))
// clang-format off
#define ZARV_SLOTS_PushPage(S)                                                               \
    S(ContentType, "ContentType", quoted("text/html").always())                              \
    S(EndWord, "", literal().noWord())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Pgp(S)                                                                    \
    S(Action, "Action", quoted("Encrypt")) S(FromFile, "FromFile") S(Key, "Key")             \
    S(ToFile, "ToFile") S(FromText, "FromText") S(ToVar, "ToVar", signedValue())             \
    S(UserIds, "UserIDs|UserID", word("UserID(s)"))                                          \
    S(PassPhrase, "PassPhrase", word("Passphrase"))                                          \
    S(FromPassword, "FromPassword", word("FromPass"))                                        \
    S(ToPassword, "ToPassword", word("ToPass")) S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Synchronized(S)                                                           \
    S(Name, "Name") S(Type, "Type", signedValue().quoted("Exclusive"))                       \
    S(Timeout, "Timeout", signedValue().bare("-1"))
// clang-format on
#define ZARV_SLOTS_Call(S) S(Script, "Script") S(ParamCount, "")
// clang-format off
#define ZARV_SLOTS_SaveHtml(S)                                                               \
    S(File, "File") S(Password, "Password") S(Echo, "Echo", bare("1"))                       \
    S(ToVar, "ToVar", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Form(S)                                                                   \
    S(Name, "Name") S(Action, "Action", signedValue())                                       \
    S(OnSubmit, "OnSubmit", signedValue()) S(Method, "Method", quoted("POST"))               \
    S(PassThrough, "", asText().word("parameter"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_Input(S)                                                                  \
    S(Type, "Type", quoted("TEXT")) S(Name, "Name", always().required()) S(Value, "Value")   \
    S(Required, "Required", quoted("NO")) S(Validate, "Validate")                            \
    S(OnValidate, "OnValidate") S(Message, "Message") S(OnError, "OnError")                  \
    S(Size, "Size", bare("-1").always()) S(MaxLength, "MaxLength", bare("-1").always())      \
    S(Checked, "Checked", quoted("No").always())                                             \
    S(ValueGiven, "", bare("0").literal().always().noWord())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Select(S)                                                                 \
    S(Name, "Name", always().required()) S(Required, "Required", quoted("NO"))               \
    S(Message, "Message") S(OnError, "OnError") S(Size, "Size", signedValue().bare("-1"))    \
    S(Multiple, "Multiple", quoted("NO")) S(Query, "Query") S(Value, "Value")                \
    S(Selected, "Selected") S(Display, "Display")
// clang-format on
// clang-format off
#define ZARV_SLOTS_Monitor(S)                                                                \
    S(Password, "Password") S(Request, "Request", quoted("Stop"))                            \
    S(Ret, "Ret|RetVar", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Http(S)                                                                   \
    S(Url, "URL", always().required().word("URL")) S(User, "User", word("UserName"))         \
    S(Password, "Password") S(MimeType, "MimeType") S(Method, "Method", quoted("GET"))       \
    S(Proxy, "Proxy") S(ProxyUser, "ProxyUser") S(ProxyPassword, "ProxyPassword")            \
    S(FromFile, "FromFile") S(FromPassword, "FromPassword", word("FromPass"))                \
    S(ToFile, "ToFile") S(ToPassword, "ToPassword", word("ToPass"))                          \
    S(Ret, "Ret", unquotedSigned()) S(Secure, "Secure", bare("0"))                           \
    S(CertificateFile, "CertificateFile") S(PrivateKeyFile, "PrivateKeyFile")                \
    S(VerifyServer, "VerifyServer")                                                          \
    S(Response, "Response", unquotedSigned().quoted("KELHTTP").asName())
// clang-format on
// clang-format off
#define ZARV_SLOTS_HttpParam(S)                                                              \
    S(Name, "Name", always().required()) S(Type, "Type", quoted("URL")) S(Value, "Value")
// clang-format on
// clang-format off
#define ZARV_SLOTS_SessionParam(S)                                                           \
    S(Name, "Name", always().required()) S(PassBy, "PassBy", quoted("url").word("Passby"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_Schedule(S)                                                               \
    S(ScriptFile, "ScriptFile", requiredString()) S(Name, "Name", requiredString())          \
    S(Action, "Action", quoted("Update").always())                                           \
    S(StartAt, "StartAt", quoted("Now").always()) S(OutputFile, "OutputFile")                \
    S(Password, "Password") S(RestartEvery, "RestartEvery") S(EndAt, "EndAt")                \
    S(Ret, "Ret|RetVar", unquotedSigned().word("RetVar"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_Error(S)                                                                  \
    S(Type, "Type", quoted("Request")) S(Script, "Script") S(MailTo, "MailTo")
// clang-format on
#define ZARV_SLOTS_Struct(S) S(Name, "Name") S(From, "From")
// The fixed part is the sub's Name at 0 and a positional ParamCount at 1 with no attribute name,
// which parseSubTag writes itself; SubSlot::FixedCount is therefore 2. The OP_SUB row pairs it
// with SubParam, whose Size is 2, so repeated entries start at slot 2 and advance by two: three
// entries occupy slots 2-3, 4-5 and 6-7, giving an eight-slot array. The row has executor NONE and
// an empty display name, so by the legend the sub definition is not run by the main walk and the
// failure trace prints no name for it.
#define ZARV_SLOTS_Sub(S) S(Name, "Name") S(ParamCount, "")
// clang-format off
#define ZARV_SLOTS_SubCall(S)                                                                \
    S(Name, "Name") S(NewProcess, "NewProcess") S(Url, "URL") S(Timeout, "Timeout")          \
    S(ParamCount, "")
// clang-format on
#define ZARV_SLOTS_Header(S) S(Name, "Name") S(Value, "Value") S(CustomHeader, "CustomHeader")
// clang-format off
#define ZARV_SLOTS_XmlParse(S)                                                               \
    S(XmlDoc, "XmlDoc") S(DomRoot, "DomRoot", asName())                                      \
    S(EnableNameSpace, "EnableNameSpace", bare("0")) S(Version, "Version", quoted("1.0"))    \
    S(Encoding, "Encoding", quoted("UTF-8")) S(Standalone, "Standalone", quoted("yes"))      \
    S(Ret, "Ret", unquotedSigned()) S(Schema, "Schema") S(Password, "Password")
// clang-format on
// clang-format off
#define ZARV_SLOTS_XmlExport(S)                                                              \
    S(DomRoot, "DomRoot", word("XmlRoot")) S(ToVar, "ToVar", unquotedSigned())               \
    S(ToFile, "ToFile", signedValue()) S(ToPassword, "ToPassword", signedValue())            \
    S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_XmlNode(S)                                                                \
    S(Name, "Name", asName()) S(EnableNameSpace, "EnableNameSpace", bare("0"))
// clang-format on
// clang-format off
#define ZARV_SLOTS_SoapCall(S)                                                               \
    S(Method, "Method") S(Url, "URL", word("URL")) S(SoapAction, "SoapAction")               \
    S(MethodUri, "MethodURI", word("MethodURI")) S(Smxp, "SMXP", bare("0").word("SMXP"))     \
    S(User, "User") S(Password, "Password") S(Secure, "Secure", bare("0"))                   \
    S(CertificateFile, "CertificateFile") S(PrivateKeyFile, "PrivateKeyFile")                \
    S(VerifyServer, "VerifyServer") S(Debug, "Debug", bare("0"))                             \
    S(Response, "Response", unquotedSigned().asName())                                       \
    S(SentMessage, "SentMessage", unquotedSigned().asName())                                 \
    S(Timeout, "Timeout", signedValue())                                                     \
    S(ExtraCount, "", literal().always().noWord().silentStop())
// clang-format on
// clang-format off
#define ZARV_SLOTS_SoapParam(S)                                                              \
    S(Name, "Name", required()) S(Value, "Value") S(Type, "Type")                            \
    S(ExtraCount, "", literal().always().noWord().silentStop())
// clang-format on
// clang-format off
#define ZARV_SLOTS_SoapResponse(S)                                                           \
    S(Method, "Method") S(MethodUri, "MethodURI", word("MethodURI"))                         \
    S(Smxp, "SMXP", bare("0").word("SMXP")) S(Header, "Header") S(Body, "Body")              \
    S(Fault, "Fault", bare("0").word("fault")) S(FaultCode, "Faultcode", word("faultcode"))  \
    S(FaultString, "Faultstring", word("faultstring"))                                       \
    S(FaultActor, "Faultactor", word("faultactor")) S(Detail, "Detail", word("detail"))      \
    S(SentMessage, "SentMessage", word("RespondedEnvelope")) S(Debug, "Debug", bare("0"))    \
    S(ExtraCount, "", literal().always().noWord().silentStop())
// clang-format on
// clang-format off
#define ZARV_SLOTS_SoapDecode(S)                                                             \
    S(Content, "Content") S(MethodName, "MethodName") S(Schema, "Schema")                    \
    S(Password, "Password") S(As, "As", signedValue().asName())                              \
    S(Status, "Status", signedValue().asName())
// clang-format on
// clang-format off
#define ZARV_SLOTS_XmlToQuery(S)                                                             \
    S(QueryName, "QueryName", asName()) S(XmlNode, "XmlNode", word("XmlRoot"))               \
    S(TagName, "TagName", signedValue().word("NodeName")) S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_ImageSize(S)                                                              \
    S(File, "File", always().requiredString().word("FileName"))                              \
    S(Password, "Password", signedValue()) S(Width, "Width", unquotedSigned())               \
    S(Height, "Height", unquotedSigned()) S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_MkDir(S)                                                                  \
    S(Path, "Path", always().requiredString()) S(Password, "Password", signedValue())        \
    S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_RmDir(S)                                                                  \
    S(Path, "Path", always().requiredString()) S(Password, "Password", signedValue())        \
    S(Recursive, "Recursive", signedValue().bare("0")) S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_Dir(S)                                                                    \
    S(Path, "Path", always().requiredString()) S(Password, "Password", signedValue())        \
    S(File, "File", quoted("*")) S(Name, "Name")                                             \
    S(Recursive, "Recursive", signedValue().bare("0")) S(Ret, "Ret", unquotedSigned())
// clang-format on
#define ZARV_SLOTS_Globalize(S) S(Name, "Name")
// Both slots are positional, TagName at 0 and ParamCount at 1, so UserTagSlot::FixedCount is 2.
// Only OP_USER_TAG_CALL uses this list; its row has no tag name and parser NONE, so no dispatcher
// entry is generated and the statement is built elsewhere, then run by execCustomTagCall. The row
// pairs it with CallParam (Size 3), so entries start at slot 2: the second entry's Value is at 2 +
// 3 + CallParamGroup::Value = 6. Call also has FixedCount 2, so both kinds place their CallParam
// entries at the same offsets.
#define ZARV_SLOTS_UserTag(S) S(TagName, "") S(ParamCount, "")
// A single Action slot at index 0 with no form, so ControlSlot::FixedCount is 1 and
// kSlotAttrs_Control is {"Action", nullptr}. The OP_CONTROL row names controlTagDescriptor under
// DESCRIBED, so that descriptor is declared extern in the generated header and must be defined by
// its family file with an attribute that agrees with "Action". The row's header NO and countdown
// NONE mean the statement neither adds a header statement nor affects the header countdown, and
// its executor is execKelControl.
#define ZARV_SLOTS_Control(S) S(Action, "Action")
// One Type slot with the form single(). The OP_CATCH row uses NESTED(catchTagDescriptor): the
// catch tag gets no dispatcher entry of its own and is read by the enclosing statement's parser
// with that descriptor, which fits the OP_TRY row's else role of LIST_CATCHES. Its executor is
// NONE, so execKelTry reads it, and its body list holds the handler's statements. Because the
// parser column is NESTED, the generated header still declares catchTagDescriptor extern, so its
// family file must define it.
#define ZARV_SLOTS_Catch(S) S(Type, "Type", single())
// Same shape as Catch, one Type slot with the form single(), but declared as its own list so
// ThrowSlot and CatchSlot are separate structs in separate generated headers and either can change
// alone. Unlike Catch, the OP_THROW row names throwTagDescriptor under DESCRIBED and runs
// execKelThrow, so a throw is compiled by the descriptor framework straight from the tag and
// executed by the main walk. Its display name "KelThrow" is what the failure trace prints for it.
#define ZARV_SLOTS_Throw(S) S(Type, "Type", single())
// Two slots, Host at 0 and Port at 1, with no forms, so TraceSlot::FixedCount is 2 and
// kSlotAttrs_Trace is {"Host", "Port", nullptr}. The OP_TRACE row names traceTagDescriptor under
// DESCRIBED, so that descriptor must agree with these attribute names, and runs execKelTrace. Its
// display name is empty, so the failure trace prints no name for a trace statement. Adding a slot
// here changes TraceSlot::FixedCount and the OpcodeInfo entry built from the OP_TRACE row.
#define ZARV_SLOTS_Trace(S) S(Host, "Host") S(Port, "Port")
// clang-format off
#define ZARV_SLOTS_DbTableColumns(S)                                                         \
    S(Name, "name", asName()) S(Datasource, "datasource|dsn", always().requiredString())     \
    S(Table, "table") S(DsnPassword, "dsnpassword")
// clang-format on
// clang-format off
#define ZARV_SLOTS_DbProcedure(S)                                                            \
    S(Procedure, "Procedure")                                                                \
    S(DataSource, "DataSource|DSN", always().requiredString().word("Datasource"))            \
    S(Debug, "debug", signedValue().flag("1").bare("-1").always())                           \
    S(DsnPassword, "DsnPassword")
// clang-format on
// clang-format off
#define ZARV_SLOTS_DbProcedureResult(S)                                                      \
    S(Name, "Name", always()) S(ResultSet, "ResultSet", bare("1"))                           \
    S(StartRow, "StartRow", signedValue().bare("1").always())                                \
    S(MaxRows, "MaxRows", bare("-1").always())
// clang-format on
// clang-format off
#define ZARV_SLOTS_DbProcedureParam(S)                                                       \
    S(Type, "Type", quoted("IN").always()) S(InValue, "InValue")                             \
    S(OutVar, "OutVar", unquotedSigned().always()) S(DbVarName, "DbVarName", always())       \
    S(SqlType, "SQLType") S(MaxLength, "MaxLength", bare("-1").always())                     \
    S(Scale, "Scale", bare("-1").always()) S(Null, "Null", always())
// clang-format on
// clang-format off
#define ZARV_SLOTS_CsvTextToQuery(S)                                                         \
    S(QueryName, "QueryName", asName()) S(File, "File") S(Password, "Password")              \
    S(Text, "Text", signedValue()) S(Delimiter, "Delimiter", quoted(","))                    \
    S(ColumnEnclosureChar, "ColumnEnclosureChar")                                            \
    S(KeepLeadingSpaces, "KeepLeadingSpaces", bare("1"))                                     \
    S(KeepTrailingSpaces, "KeepTrailingSpaces", bare("1"))                                   \
    S(KeepColumnEnclosureChar, "KeepColumnEnclosureChar", bare("0")) S(Columns, "Columns")   \
    S(FromLine, "FromLine", bare("1")) S(Ret, "Ret", unquotedSigned())
// clang-format on
#define ZARV_SLOTS_CsvTextCol(S) S(Name, "Name", single().word("the Name"))
// clang-format off
#define ZARV_SLOTS_FtpOpen(S)                                                                \
    S(Host, "Host") S(Port, "Port", bare("21").always()) S(UserName, "UserName")             \
    S(Password, "Password") S(Name, "Name", asName().always().required())                    \
    S(Timeout, "Timeout", bare("-1").always()) S(Result, "Result|Ret", unquotedSigned())
// clang-format on
#define ZARV_SLOTS_FtpClose(S) S(Connection, "Connection", single())
// clang-format off
#define ZARV_SLOTS_FtpCmd(S)                                                                 \
    S(Connection, "Connection", always().required()) S(Action, "Action") S(Name, "Name")     \
    S(TransferMode, "TransferMode") S(FromFile, "FromFile") S(FromPassword, "FromPassword")  \
    S(ToFile, "ToFile") S(ToPassword, "ToPassword")                                          \
    S(ToVariable, "ToVariable", signedValue()) S(Directory, "Directory", quoted("."))        \
    S(Ret, "Ret|Result", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_MailAttachment(S)                                                         \
    S(File, "File") S(Password, "Password") S(SendMode, "SendMode") S(ContentId, "ContentID") \
    S(RemoveFile, "RemoveFile")
// clang-format on
// clang-format off
#define ZARV_SLOTS_RegexMatch(S)                                                             \
    S(Subject, "Subject") S(Pattern, "Pattern") S(Offset, "Offset", signedValue().bare("0")) \
    S(MatchesToFind, "MatchesToFind", signedValue().bare("1"))                               \
    S(MatchesFound, "MatchesFound", signedValue().asName()) S(Ret, "Ret", unquotedSigned())
// clang-format on
// clang-format off
#define ZARV_SLOTS_RegexReplace(S)                                                           \
    S(Subject, "Subject") S(Pattern, "Pattern") S(ReplacedTo, "ReplacedTo")                  \
    S(Offset, "Offset", signedValue().bare("0"))                                             \
    S(MatchesToReplace, "MatchesToReplace", signedValue().bare("-1"))                        \
    S(Result, "Result", signedValue())
// clang-format on
// clang-format off
#define ZARV_SLOTS_RegexSplit(S)                                                             \
    S(Subject, "Subject") S(Pattern, "Pattern")                                              \
    S(SplittingsToMake, "SplittingsToMake", signedValue().bare("-1"))                        \
    S(Offset, "Offset", signedValue().bare("0"))                                             \
    S(SplittingsFound, "SplittingsFound", signedValue().asName())
// clang-format on
#define ZARV_SLOTS_MailPart(S) S(Encoding, "Encoding")

// Repeated groups: G(identifier). Slots relative to the entry's first slot.
#define ZARV_GROUP_NoGroup(G)
// Three slots per entry, Name 0, Value 1, ByRef 2, so CallParamGroup::Size is 3 and entry k starts
// at the list's FixedCount + 3k. OP_CALL and OP_USER_TAG_CALL both use it and both have a
// FixedCount of 2, so entry 0 fills slots 2-4 and entry 1 slots 5-7, with entry 1's ByRef at 5 +
// CallParamGroup::ByRef = 7. Adding a member here raises Size and shifts every later entry in both
// statement kinds, and any executor that steps through entries by Size follows the change.
#define ZARV_GROUP_CallParam(G) G(Name) G(Value) G(ByRef)  // kelcall, kel_NAME
// Two slots per entry, Name 0 and ByRef 1, so SubParamGroup::Size is 2. Only OP_SUB uses this
// group, after SubSlot::FixedCount = 2, so entry k's Name is at 2 + 2k and its ByRef at 3 + 2k;
// the fourth entry (k = 3) covers slots 8 and 9. The group holds no Value member, so an offset
// taken from CallParamGroup does not fit a sub's entries: CallParamGroup::ByRef is 2 while
// SubParamGroup::ByRef is 1.
#define ZARV_GROUP_SubParam(G) G(Name) G(ByRef)            // kelsub
// One slot per entry, so SubCallParamGroup::Size is 1 and entries simply follow one another.
// OP_SUB_CALL's fixed part is Name, NewProcess, Url, Timeout and ParamCount, giving
// SubCallSlot::FixedCount = 5, so entry k's Value sits at slot 5 + k: three entries occupy slots
// 5, 6 and 7. Entries carry only a Value, with no name or ByRef, unlike CallParam. Inserting a
// fixed slot into SubCall would move every entry up by one.
#define ZARV_GROUP_SubCallParam(G) G(Value)                // kelsubcall
// Two slots per entry, Name 0 and Value 1, used by OP_SOAP_CALL, OP_SOAP_PARAM and
// OP_SOAP_RESPONSE. Each of their slot lists ends with a positional ExtraCount slot, so the
// entries start right after it: SoapParam has four fixed slots, so extra attribute k's Name is at
// 4 + 2k and its Value at 5 + 2k. SoapCall has 16 fixed slots and SoapResponse 13, so their first
// extra Name is at slot 16 and 13 respectively.
#define ZARV_GROUP_ExtraAttr(G) G(Name) G(Value)           // SOAP tags' extra attributes

// ---------------------------------------------------------------------------
// The opcode table: one row per opcode, and the only place a tag is wired in.
//
// X(number, constant, "tag names", "display name", slot list, repeated group,
//   body role, else role,
//   parser, "modes", header, executor, countdown)
//
// The first line of a row is the contract: tag names as the compiler spells
// them, one blank between (compared without regard to case); the display
// name the failure trace prints (empty: none); the slot layout and what the
// body and else lists hold.
//
// The second line wires the tag in; the dispatcher's tag table, the
// interpreter's executor table, allTagDescriptors() and every count are
// generated from it:
//   parser    DESCRIBED(desc)       the descriptor framework compiles the tag
//                                   from the TagDescriptor desc (parseDescribedTag)
//             OWN(fn)               the tag's own parser (TagParserFn)
//             OWN_ON(fn, desc)      its own parser, which reads the tag with the
//                                   TagDescriptor desc
//             NESTED(desc)          no entry of its own: read by the parser of
//                                   the enclosing statement, with descriptor desc
//             NONE                  no entry (no tag name, or read by the parent)
//   modes     TagParse::mode of a parser serving several names: one number
//             for every tag name of the row, or one per tag name
//   header    NO, YES (one header statement per tag that compiled) or
//             UNLESS_FLAG (kelClient: unless its parser set the out flag)
//   executor  RUN(fn)               the run-time handler (OpcodeExecutor)
//             RUN_IN_PRINT_LOOP(fn)   the same, run at print-loop depth 1 (the
//                                     depth of the caller comes back after it)
//             RUN_ON_LIVE_CHANNEL(fn) the same, run only while the request's
//                                     channel is usable (ExecutorEntry)
//             NONE                  read by the enclosing statement's executor
//                                   (or a sub definition)
//   countdown when the header countdown follows the executor: NONE, AFTER,
//             ALSO_ON_THROW or ROOT_ONLY (HeaderCountdown, interpreter.h)
//
// A family's parser lives in compiler/tags/<family>_tags.cpp and its
// executor in executors/<family>_exec.cpp; the row is the only place
// either is wired in.
// ---------------------------------------------------------------------------

// clang-format off
#define ZARV_OPCODE_TABLE(X)                                                                         \
    X(1, OP_SET, "kelset", "KelSet", Set, NoGroup, LIST_NONE, LIST_NONE,                             \
      OWN(parseSetTag), "0", NO, RUN(execKelSet), NONE)                                              \
    X(2, OP_FOR, "kelfor", "KelFor", For, NoGroup, LIST_STATEMENTS, LIST_NONE,                       \
      OWN(parseForTag), "0", NO, RUN(execKelFor), NONE)                                              \
    X(3, OP_IF, "kelif kelelseif", "KelIf", If, NoGroup, LIST_STATEMENTS, LIST_ELSE_PART,            \
      OWN(parseIfTag), "0", NO, RUN(execKelIf), NONE)                                                \
    X(4, OP_PRINT, "kelprint", "KelPrint", Print, NoGroup, LIST_STATEMENTS, LIST_PRINT_REST,         \
      OWN(parsePrintTag), "0", NO, RUN_IN_PRINT_LOOP(execKelPrintOrMail), NONE)                      \
    X(5, OP_TEXT, "", "", None, NoGroup, LIST_NONE, LIST_NONE,                                       \
      NONE, "0", NO, RUN(execTextOutput), NONE)                                                      \
    X(6, OP_OUTPUT_EXPR, "", "", OutputExpr, NoGroup, LIST_NONE, LIST_NONE,                          \
      NONE, "0", NO, RUN(execExprOutput), NONE)                                                      \
    X(7, OP_DB_SET, "kelDbSet", "KelDbSet", DbSet, NoGroup, LIST_NONE, LIST_NONE,                    \
      DESCRIBED(dbSetTagDescriptor), "0", NO, RUN(execKelDbSet), NONE)                               \
    X(8, OP_DB_QUERY, "keldbquery", "KelDbQuery", DbQuery, NoGroup, LIST_STATEMENTS, LIST_NONE,      \
      DESCRIBED(dbQueryTagDescriptor), "0", NO, RUN(execKelDbQuery), NONE)                           \
    X(9, OP_PRINT_TABLE, "kelprinttable", "KelPrintTable", PrintTable, NoGroup, LIST_STATEMENTS,     \
      LIST_NONE,                                                                                     \
      OWN(parsePrintTableTag), "0", NO, RUN(execKelPrintTable), NONE)                                \
    X(10, OP_DB_INSERT, "keldbinsert", "KelDbInsert", DbInsert, NoGroup, LIST_NONE, LIST_NONE,       \
      OWN_ON(parseDbInsertTag, dbInsertTagDescriptor), "1", NO, RUN(execKelDbInsertOrUpdate),        \
      NONE)                                                                                          \
    X(11, OP_DB_UPDATE, "", "KelDbUpdate", DbInsert, NoGroup, LIST_NONE, LIST_NONE,                  \
      NONE, "0", NO, RUN(execKelDbInsertOrUpdate), NONE)                                             \
    X(12, OP_MAIL, "kelmail", "KelMail", Print, NoGroup, LIST_STATEMENTS, LIST_PRINT_REST,           \
      OWN(parsePrintTag), "1", NO, RUN_IN_PRINT_LOOP(execKelPrintOrMail), NONE)                                    \
    X(13, OP_INCLUDE, "kelinclude", "KelInclude", Include, NoGroup, LIST_NONE, LIST_NONE,            \
      DESCRIBED(includeTagDescriptor), "0", YES, RUN_ON_LIVE_CHANNEL(execKelInclude),                                \
      ALSO_ON_THROW)                                                                                 \
    X(15, OP_PRINT_TABLE_COL, "kelprinttablecol", "", PrintTableCol, NoGroup, LIST_NONE, LIST_NONE,  \
      OWN(parsePrintTableColTag), "0", NO, NONE, NONE)                                               \
    X(16, OP_ABORT, "kelabort", "", None, NoGroup, LIST_NONE, LIST_NONE,                             \
      OWN(parseAbortTag), "0", NO, RUN(execKelAbort), NONE)                                          \
    X(17, OP_RUN_EXE, "kelrun kelrunexe", "KelRunExe", RunExe, NoGroup, LIST_NONE, LIST_NONE,        \
      DESCRIBED(runExeTagDescriptor), "0", NO, RUN(execKelRunExe), NONE)                             \
    X(18, OP_RUN_DLL, "keldll kelrundll", "KelRunDll", RunDll, NoGroup, LIST_NONE, LIST_NONE,        \
      DESCRIBED(runDllTagDescriptor), "0", YES, RUN(execKelRunDll), AFTER)                           \
    X(19, OP_FILE_OPEN, "kelfileopen", "KelFileOpen", FileOpen, NoGroup, LIST_NONE, LIST_NONE,       \
      DESCRIBED(fileOpenTagDescriptor), "0", NO, RUN(execKelFileOpen), NONE)                         \
    X(20, OP_FILE_CLOSE, "kelfileclose", "KelFileClose", FileClose, NoGroup, LIST_NONE, LIST_NONE,   \
      OWN_ON(parseFileCloseTag, fileCloseTagDescriptor), "0", NO, RUN(execKelFileClose), NONE)       \
    X(21, OP_FILE_GETLINE, "kelfilegetline", "KelFileGetline", FileGet, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(fileGetLineTagDescriptor), "1", NO, RUN(execKelFileGetline), NONE)                   \
    X(22, OP_FILE_GETCHAR, "kelfilegetchar", "KelFileGetchar", FileGet, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(fileGetCharTagDescriptor), "0", NO, RUN(execKelFileGetchar), NONE)                   \
    X(23, OP_FILE_PUTLINE, "kelfileputline", "KelFilePutline", FilePut, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(filePutLineTagDescriptor), "1", NO, RUN(execKelFilePutline), NONE)                   \
    X(24, OP_FILE_PUTCHAR, "kelfileputchar", "KelFilePutchar", FilePut, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(filePutCharTagDescriptor), "0", NO, RUN(execKelFilePutchar), NONE)                   \
    X(25, OP_FILE_GET_ALL, "kelFileGetAll", "KelFileGetAll", FileGetAll, NoGroup, LIST_NONE,         \
      LIST_NONE,                                                                                     \
      DESCRIBED(fileGetAllTagDescriptor), "0", NO, RUN(execKelFileGetAll), NONE)                     \
    X(27, OP_GET_PROFILE, "kelgetprofile", "KelGetprofile", Profile, NoGroup, LIST_NONE, LIST_NONE,  \
      OWN_ON(parseProfileTag, getProfileTagDescriptor),                                              \
      "1", NO, RUN(execKelGetProfile), NONE)                                                         \
    X(28, OP_PUT_PROFILE, "kelputprofile", "KelPutprofile", Profile, NoGroup, LIST_NONE, LIST_NONE,  \
      OWN_ON(parseProfileTag, putProfileTagDescriptor),                                              \
      "0", NO, RUN(execKelPutProfile), NONE)                                                         \
    X(29, OP_WHILE, "kelwhile", "KelWhile", While, NoGroup, LIST_STATEMENTS, LIST_NONE,              \
      OWN(parseWhileTag), "0", NO, RUN(execKelWhile), NONE)                                          \
    X(30, OP_EXIT_WHILE, "kelexitwhile", "", None, NoGroup, LIST_NONE, LIST_NONE,                    \
      OWN(parseExitWhileTag), "0", NO, RUN(execKelExitWhile), NONE)                                  \
    X(31, OP_EXIT_FOR, "kelexitfor", "", None, NoGroup, LIST_NONE, LIST_NONE,                        \
      OWN(parseExitForTag), "0", NO, RUN(execKelExitFor), NONE)                                      \
    X(32, OP_SELECT_CASE, "kelselectcase", "KelSelectCase", SelectCase, NoGroup, LIST_CASES,         \
      LIST_NONE,                                                                                     \
      OWN(parseSelectCaseTag), "0", NO, RUN(execKelSelectCase), NONE)                                \
    X(33, OP_CASE, "kelcase", "", Case, NoGroup, LIST_STATEMENTS, LIST_NONE,                         \
      NONE, "0", NO, NONE, NONE)                                                                     \
    X(34, OP_CASE_ELSE, "kelcaseelse", "", CaseElse, NoGroup, LIST_STATEMENTS, LIST_NONE,            \
      NONE, "0", NO, NONE, NONE)                                                                     \
    X(40, OP_FILE_DELETE, "kelFileDelete", "KelFileDelete", FileDelete, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(fileDeleteTagDescriptor), "0", NO, RUN(execKelFileDelete), NONE)                     \
    X(41, OP_FILE_COPY, "kelFileCopy", "KelFileCopy", FileCopy, NoGroup, LIST_NONE, LIST_NONE,       \
      DESCRIBED(fileCopyTagDescriptor), "0", NO, RUN(execKelFileCopy), NONE)                         \
    X(42, OP_FILE_RENAME, "kelFileRename kelFileMove", "KelFileRename", FileCopy, NoGroup,           \
      LIST_NONE, LIST_NONE,                                                                          \
      OWN_ON(parseFileRenameTag, fileRenameTagDescriptor), "1 2", NO, RUN(execKelFileRename), NONE)  \
    X(43, OP_LOCATION, "kellocation", "KelLocation", Location, NoGroup, LIST_NONE, LIST_NONE,        \
      DESCRIBED(locationTagDescriptor), "0", YES, RUN(execKelLocation),                              \
      AFTER)                                                                                       \
    X(44, OP_COOKIE, "kelcookie", "KelCookie", Cookie, NoGroup, LIST_NONE, LIST_NONE,                \
      DESCRIBED(cookieTagDescriptor), "0", YES, RUN(execKelCookie), AFTER)                           \
    X(45, OP_DB_TRANSACTION, "keldbtransaction", "KelDbTransaction", None, NoGroup,                  \
      LIST_STATEMENTS, LIST_NONE,                                                                    \
      DESCRIBED(dbTransactionTagDescriptor), "0", NO, RUN(execKelDbTransaction),                     \
      NONE)                                                                                          \
    X(46, OP_BEEP, "kelbeep", "", None, NoGroup, LIST_NONE, LIST_NONE,                               \
      OWN_ON(parseBeepTag, beepTagDescriptor), "0", NO, RUN(execKelBeep), NONE)                      \
    X(47, OP_SLEEP, "kelsleep", "", Sleep, NoGroup, LIST_NONE, LIST_NONE,                            \
      DESCRIBED(sleepTagDescriptor), "0", NO, RUN(execKelSleep), NONE)                               \
    X(48, OP_INI_REFRESH, "kelinirefresh", "KelIniRefresh", IniRefresh, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(iniRefreshTagDescriptor),                                                            \
      "0", NO, RUN(execKelIniRefresh), NONE)                                                         \
    X(49, OP_EVAL, "keleval", "KelEval", Eval, NoGroup, LIST_NONE, LIST_NONE,                        \
      DESCRIBED(evalTagDescriptor), "0", NO, RUN(execKelEval), NONE)                                 \
    X(50, OP_RUN_SCRIPT, "kelrunscript", "KelScript", RunScript, NoGroup, LIST_NONE, LIST_NONE,      \
      DESCRIBED(runScriptTagDescriptor), "0", YES, RUN(execKelRunScript),                            \
      ALSO_ON_THROW)                                                                                 \
    X(51, OP_CHECK, "kelcheck", "KelCheck", Check, NoGroup, LIST_NONE, LIST_NONE,                    \
      DESCRIBED(checkTagDescriptor), "0", NO, RUN(execKelCheck), NONE)                               \
    X(52, OP_DB_ROLLBACK, "keldbrollback", "KelDbRollback", None, NoGroup, LIST_NONE, LIST_NONE,     \
      DESCRIBED(dbRollbackTagDescriptor), "0", NO, RUN(execKelDbRollback), NONE)                     \
    X(53, OP_VAR_EXIST_CHECK, "kelvarexistcheck", "KelVarExistcheck", VarExistCheck, NoGroup,        \
      LIST_NONE, LIST_NONE,                                                                          \
      OWN(parseVarExistCheckTag), "0", NO, RUN(execKelVarExistCheck), NONE)                          \
    X(54, OP_SOCKET_OPEN, "kelsocketopen", "KelSocketOpen", SocketOpen, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(socketOpenTagDescriptor), "0", NO,                                                   \
      RUN(execKelSocketOpen), NONE)                                                                  \
    X(55, OP_SOCKET_CLOSE, "kelsocketclose", "KelSocketClose", SocketClose, NoGroup, LIST_NONE,      \
      LIST_NONE,                                                                                     \
      DESCRIBED(socketCloseTagDescriptor), "0", NO,                                                  \
      RUN(execKelSocketClose), NONE)                                                                 \
    X(56, OP_SOCKET_SEND, "kelsocketsend", "KelSocketSend", SocketSend, NoGroup, LIST_NONE,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(socketSendTagDescriptor), "0", NO,                                                   \
      RUN(execKelSocketSend), NONE)                                                                  \
    X(57, OP_SOCKET_RECEIVE, "kelsocketreceive", "KelSocketReceive", SocketReceive, NoGroup,         \
      LIST_NONE, LIST_NONE,                                                                          \
      DESCRIBED(socketReceiveTagDescriptor), "0", NO,                                                \
      RUN(execKelSocketReceive), NONE)                                                               \
    X(58, OP_SOCKET_SENDTEXT, "kelsocketsendtext", "KelSocketSendtext", SocketSendText, NoGroup,     \
      LIST_NONE, LIST_NONE,                                                                          \
      DESCRIBED(socketSendTextTagDescriptor), "0", NO,                                               \
      RUN(execKelSocketSendText), NONE)                                                              \
    X(59, OP_SOCKET_RCVTEXT, "kelsocketrcvtext", "KelSocketRcvtext", SocketRcvText, NoGroup,         \
      LIST_NONE, LIST_NONE,                                                                          \
      DESCRIBED(socketRcvTextTagDescriptor), "0", NO,                                                \
      RUN(execKelSocketRcvText), NONE)                                                               \
    X(60, OP_AUTHENTICATE, "kelauthenticate", "KelAuthenticate", Authenticate, NoGroup, LIST_NONE,   \
      LIST_NONE,                                                                                     \
      DESCRIBED(authenticateTagDescriptor), "0", YES,                                                \
      RUN(execKelAuthenticate), AFTER)                                                               \
    X(61, OP_CONTENT, "kelcontent", "KelContent", Content, NoGroup, LIST_NONE, LIST_NONE,            \
      DESCRIBED(contentTagDescriptor), "0", YES, RUN(execKelContent),                                \
      AFTER)                                                                                       \
    X(62, OP_CLIENT, "kelClient", "KelClient", Client, NoGroup, LIST_NONE, LIST_NONE,                \
      DESCRIBED(clientTagDescriptor), "0", UNLESS_FLAG, RUN(execKelClient),                          \
      AFTER)                                                                                       \
    X(64, OP_DELETE_VAR, "keldeletevar", "KelDeleteVar", DeleteVar, NoGroup, LIST_NONE, LIST_NONE,   \
      DESCRIBED(deleteVarTagDescriptor), "0", NO, RUN(execKelDeleteVar), NONE)                       \
    X(65, OP_COUNTER, "kelcounter", "KelCounter", Counter, NoGroup, LIST_NONE, LIST_NONE,            \
      DESCRIBED(counterTagDescriptor), "0", NO, RUN(execKelCounter), NONE)                           \
    X(66, OP_OBJECT, "kelobject", "KelObject", Object, NoGroup, LIST_NONE, LIST_NONE,                \
      DESCRIBED(objectTagDescriptor), "0", NO, RUN(execKelObject), NONE)                             \
    X(69, OP_POP_OPEN, "kelpopopen", "KelPopOpen", PopOpen, NoGroup, LIST_NONE, LIST_NONE,           \
      OWN_ON(parsePopOpenTag, popOpenTagDescriptor), "0", NO, RUN(execKelPopOpen), NONE)             \
    X(70, OP_POP_RETRIEVE, "kelpopretrieve", "KelPopRetrieve", PopRetrieve, NoGroup, LIST_NONE,      \
      LIST_NONE,                                                                                     \
      OWN_ON(parsePopRetrieveTag, popRetrieveTagDescriptor), "0", NO, RUN(execKelPopRetrieve), NONE) \
    X(71, OP_POP_DELETE, "kelpopdelete", "KelPopDelete", PopDelete, NoGroup, LIST_NONE, LIST_NONE,   \
      OWN_ON(parsePopDeleteTag, popDeleteTagDescriptor), "0", NO, RUN(execKelPopDelete), NONE)       \
    X(72, OP_POP_RESET, "kelpopreset", "KelPopReset", PopMailBox, NoGroup, LIST_NONE, LIST_NONE,     \
      OWN_ON(parsePopResetTag, popResetTagDescriptor), "0", NO, RUN(execKelPopReset), NONE)          \
    X(73, OP_POP_CLOSE, "kelpopclose", "KelPopClose", PopMailBox, NoGroup, LIST_NONE, LIST_NONE,     \
      OWN_ON(parsePopCloseTag, popCloseTagDescriptor), "0", NO, RUN(execKelPopClose), NONE)          \
    X(74, OP_PUSHPAGE, "kelpushpage", "KelPushpage", PushPage, NoGroup, LIST_STATEMENTS, LIST_NONE,  \
      OWN_ON(parsePushPageTag, pushPageTagDescriptor), "0", YES, RUN(execKelPushPage),               \
      ALSO_ON_THROW)                                                                                 \
    X(75, OP_PGP, "kelpgp", "KelPGP", Pgp, NoGroup, LIST_NONE, LIST_NONE,                            \
      DESCRIBED(pgpTagDescriptor), "0", NO, RUN(execKelPgp), NONE)                                   \
    X(76, OP_SYNCHRONIZED, "kelsynchronized", "KelSynchronized", Synchronized, NoGroup,              \
      LIST_STATEMENTS, LIST_NONE,                                                                    \
      DESCRIBED(synchronizedTagDescriptor), "0", NO,                                                 \
      RUN(execKelSynchronized), NONE)                                                                \
    X(77, OP_CALL, "kelcall", "KelCall", Call, CallParam, LIST_NONE, LIST_NONE,                      \
      OWN(parseCallTag), "0", YES, RUN(execKelCall), ALSO_ON_THROW)                                  \
    X(78, OP_SAVE_HTML, "kelsavehtml", "KelSaveHtml", SaveHtml, NoGroup, LIST_STATEMENTS,            \
      LIST_NONE,                                                                                     \
      DESCRIBED(saveHtmlTagDescriptor), "0", YES, RUN(execKelSaveHtml),                              \
      ALSO_ON_THROW)                                                                                 \
    X(80, OP_FORM, "kelform", "KelForm", Form, NoGroup, LIST_STATEMENTS, LIST_NONE,                  \
      DESCRIBED(formTagDescriptor), "0", YES, RUN(execKelForm), AFTER)                               \
    X(81, OP_INPUT, "kelinput", "KelInput", Input, NoGroup, LIST_NONE, LIST_NONE,                    \
      DESCRIBED(inputTagDescriptor), "0", NO, RUN(execKelInput), NONE)                               \
    X(82, OP_SELECT, "kelselect", "KelSelect", Select, NoGroup, LIST_STATEMENTS, LIST_NONE,          \
      DESCRIBED(selectTagDescriptor), "0", NO, RUN(execKelSelect), NONE)                             \
    X(83, OP_MONITOR, "kelMonitor", "KelMonitor", Monitor, NoGroup, LIST_NONE, LIST_NONE,            \
      DESCRIBED(monitorTagDescriptor), "0", NO, RUN(execKelMonitor), NONE)                           \
    X(84, OP_HTTP, "kelhttp", "KelHttp", Http, NoGroup, LIST_STATEMENTS, LIST_NONE,                  \
      DESCRIBED(httpTagDescriptor),                                                                  \
      "0", NO, RUN(execKelHttp), NONE)                                                               \
    X(85, OP_HTTP_PARAM, "kelhttpparam", "KelHttpParam", HttpParam, NoGroup, LIST_NONE, LIST_NONE,   \
      DESCRIBED(httpParamTagDescriptor),                                                             \
      "0", NO, RUN(execKelHttpParam), NONE)                                                          \
    X(86, OP_SESSION_PARAM, "kelSessionparam", "KelSessionParam", SessionParam, NoGroup, LIST_NONE,  \
      LIST_NONE,                                                                                     \
      DESCRIBED(sessionParamTagDescriptor),                                                          \
      "0", NO, RUN(execKelSessionParam), NONE)                                                       \
    X(87, OP_SCHEDULE, "kelSchedule", "KelSchedule", Schedule, NoGroup, LIST_NONE, LIST_NONE,        \
      DESCRIBED(scheduleTagDescriptor), "0", NO, RUN(execKelSchedule), NONE)                         \
    X(88, OP_ERROR, "kelError", "KelError", Error, NoGroup, LIST_NONE, LIST_NONE,                    \
      DESCRIBED(errorTagDescriptor), "0", NO, RUN(execKelError), NONE)                               \
    X(89, OP_STRUCT, "kelStruct", "KelStruct", Struct, NoGroup, LIST_NONE, LIST_NONE,                \
      OWN(parseStructTag), "0", NO, RUN(execKelStruct), NONE)                                        \
    X(90, OP_SUB, "kelsub", "", Sub, SubParam, LIST_STATEMENTS, LIST_NONE,                           \
      OWN(parseSubTag), "0", NO, NONE, NONE)                                                         \
    X(91, OP_SUB_CALL, "kelsubcall", "KelSubCall", SubCall, SubCallParam, LIST_NONE, LIST_NONE,      \
      OWN(parseSubCallTag), "0", YES, RUN(execKelSubCall), ROOT_ONLY)                                \
    X(92, OP_HEADER, "kelHeader", "", Header, NoGroup, LIST_NONE, LIST_NONE,                         \
      DESCRIBED(headerTagDescriptor), "0", YES, RUN(execKelHeader), AFTER)                           \
    X(93, OP_NO_OUTPUT, "kelNoOutput", "KelNoOutput", None, NoGroup, LIST_STATEMENTS, LIST_NONE,     \
      DESCRIBED(noOutputTagDescriptor), "0", NO, RUN(execKelNoOutput), NONE)                         \
    X(94, OP_XML_PARSE, "kelXmlParse", "kelXMLParse", XmlParse, NoGroup, LIST_STATEMENTS,            \
      LIST_NONE,                                                                                     \
      DESCRIBED(xmlParseTagDescriptor), "0", NO, RUN(execKelXmlParse), NONE)                         \
    X(95, OP_XML_EXPORT, "kelXmlExport", "kelXMLExport", XmlExport, NoGroup, LIST_NONE, LIST_NONE,   \
      DESCRIBED(xmlExportTagDescriptor), "0", NO, RUN(execKelXmlExport), NONE)                       \
    X(96, OP_XML_NODE, "kelXmlNode", "kelXmlNode", XmlNode, NoGroup, LIST_NONE, LIST_NONE,           \
      OWN_ON(parseXmlNodeTag, xmlNodeTagDescriptor), "0", NO, RUN(execKelXmlNode), NONE)             \
    X(97, OP_SOAP_CALL, "kelSoapCall", "kelSoapCall", SoapCall, ExtraAttr, LIST_STATEMENTS,          \
      LIST_NONE,                                                                                     \
      DESCRIBED(soapCallTagDescriptor), "0", NO, RUN(execKelSoapCall), NONE)                         \
    X(98, OP_SOAP_PARAM, "kelSoapParam", "kelSoapParam", SoapParam, ExtraAttr, LIST_NONE,            \
      LIST_NONE,                                                                                     \
      DESCRIBED(soapParamTagDescriptor), "0", NO, RUN(execKelSoapParam), NONE)                       \
    X(99, OP_SOAP_RESPONSE, "kelSoapResponse", "kelSoapResponse", SoapResponse, ExtraAttr,           \
      LIST_STATEMENTS, LIST_NONE,                                                                    \
      OWN_ON(parseSoapResponseTag, soapResponseTagDescriptor), "0", YES, RUN(execKelSoapResponse),   \
      AFTER)                                                                                       \
    X(100, OP_SOAP_DECODE, "kelSoapDecode", "kelSoapDecode", SoapDecode, NoGroup, LIST_STATEMENTS,   \
      LIST_NONE,                                                                                     \
      OWN_ON(parseSoapDecodeTag, soapDecodeTagDescriptor), "0", NO, RUN(execKelSoapDecode), NONE)    \
    X(101, OP_XML_TO_QUERY, "kelXMLToQuery", "kelXMLToQuery", XmlToQuery, NoGroup, LIST_NONE,        \
      LIST_NONE,                                                                                     \
      DESCRIBED(xmlToQueryTagDescriptor), "0", NO, RUN(execKelXmlToQuery), NONE)                     \
    X(102, OP_IMAGE_SIZE, "kelimagesize", "KelImageSize", ImageSize, NoGroup, LIST_NONE, LIST_NONE,  \
      DESCRIBED(imageSizeTagDescriptor), "0", NO, RUN(execKelImageSize), NONE)                       \
    X(103, OP_MKDIR, "kelMkDir", "KelMkDir", MkDir, NoGroup, LIST_NONE, LIST_NONE,                   \
      DESCRIBED(mkDirTagDescriptor), "0", NO, RUN(execKelMkDir), NONE)                               \
    X(104, OP_RMDIR, "kelRmDir", "KelRmDir", RmDir, NoGroup, LIST_NONE, LIST_NONE,                   \
      DESCRIBED(rmDirTagDescriptor), "0", NO, RUN(execKelRmDir), NONE)                               \
    X(105, OP_DIR, "kelDir", "KelDir", Dir, NoGroup, LIST_NONE, LIST_NONE,                           \
      DESCRIBED(dirTagDescriptor), "0", NO, RUN(execKelDir), NONE)                                   \
    X(106, OP_GLOBALIZE, "kelGlobalize", "KelGlobalize", Globalize, NoGroup, LIST_NONE, LIST_NONE,   \
      OWN(parseGlobalizeTag), "0", NO, RUN(execKelGlobalize), NONE)                                  \
    X(120, OP_USER_TAG_CALL, "", "", UserTag, CallParam, LIST_NONE, LIST_NONE,                       \
      NONE, "0", NO, RUN(execCustomTagCall), NONE)                                                   \
    X(121, OP_CONTROL, "kelControl", "KelControl", Control, NoGroup, LIST_NONE, LIST_NONE,           \
      DESCRIBED(controlTagDescriptor), "0", NO, RUN(execKelControl), NONE)                           \
    X(122, OP_TRY, "kelTry", "KelTry", None, NoGroup, LIST_STATEMENTS, LIST_CATCHES,                 \
      OWN_ON(parseTryTag, tryTagDescriptor), "0", NO, RUN(execKelTry), NONE)                         \
    X(123, OP_CATCH, "kelCatch", "", Catch, NoGroup, LIST_STATEMENTS, LIST_NONE,                     \
      NESTED(catchTagDescriptor), "0", NO, NONE, NONE)                                               \
    X(124, OP_THROW, "kelThrow", "KelThrow", Throw, NoGroup, LIST_NONE, LIST_NONE,                   \
      DESCRIBED(throwTagDescriptor), "0", NO, RUN(execKelThrow), NONE)                               \
    X(125, OP_TRACE, "kelTrace", "", Trace, NoGroup, LIST_NONE, LIST_NONE,                           \
      DESCRIBED(traceTagDescriptor), "0", NO, RUN(execKelTrace), NONE)                               \
    X(126, OP_LINE, "", "", None, NoGroup, LIST_NONE, LIST_NONE,                                     \
      NONE, "0", NO, RUN(execLineMarker), NONE)                                                      \
    X(127, OP_DB_TABLE_COLUMNS, "kelDbTableColumns", "KelDbTableColumns", DbTableColumns, NoGroup,   \
      LIST_NONE, LIST_NONE,                                                                          \
      DESCRIBED(dbTableColumnsTagDescriptor), "0", NO, RUN(execKelDbTableColumns),                   \
      NONE)                                                                                          \
    X(129, OP_DB_PROCEDURE, "KelDbProcedure", "", DbProcedure, NoGroup, LIST_STATEMENTS, LIST_NONE,  \
      DESCRIBED(dbProcedureTagDescriptor), "0", NO, RUN(execKelDbProcedure),                         \
      ALSO_ON_THROW)                                                                                 \
    X(131, OP_DB_PROCEDURE_RESULT, "KelDbProcedureResult", "", DbProcedureResult, NoGroup,           \
      LIST_NONE, LIST_NONE,                                                                          \
      DESCRIBED(dbProcedureResultTagDescriptor), "0", NO,                                            \
      RUN(execKelDbProcedureResult), NONE)                                                           \
    X(132, OP_DB_PROCEDURE_PARAM, "KelDbProcedureParam", "", DbProcedureParam, NoGroup, LIST_NONE,   \
      LIST_NONE,                                                                                     \
      DESCRIBED(dbProcedureParamTagDescriptor), "0", NO,                                             \
      RUN(execKelDbProcedureParam), NONE)                                                            \
    X(135, OP_CSV_TEXT_TO_QUERY, "KelCsvTextToQuery", "kelCsvTextToQuery", CsvTextToQuery, NoGroup,  \
      LIST_STATEMENTS, LIST_NONE,                                                                    \
      DESCRIBED(csvTextToQueryTagDescriptor), "0", NO,                                               \
      RUN(execKelCsvTextToQuery), NONE)                                                              \
    X(136, OP_CSV_TEXT_COL, "KelCsvTextCol", "kelCsvTextColumn", CsvTextCol, NoGroup, LIST_NONE,     \
      LIST_NONE,                                                                                     \
      DESCRIBED(csvTextColTagDescriptor), "0", NO, RUN(execKelCsvTextColumn),                        \
      NONE)                                                                                          \
    X(138, OP_FTP_OPEN, "KelFtpOpen", "KelFtpOpen", FtpOpen, NoGroup, LIST_NONE, LIST_NONE,          \
      DESCRIBED(ftpOpenTagDescriptor),                                                               \
      "0", NO, RUN(execKelFtpOpen), NONE)                                                       \
    X(139, OP_FTP_CLOSE, "KelFtpClose", "KelFtpClose", FtpClose, NoGroup, LIST_NONE, LIST_NONE,      \
      DESCRIBED(ftpCloseTagDescriptor),                                                              \
      "0", NO, RUN(execKelFtpClose), NONE)                                                      \
    X(140, OP_FTP_CMD, "KelFtpCmd", "KelFtpCmd", FtpCmd, NoGroup, LIST_NONE, LIST_NONE,              \
      DESCRIBED(ftpCmdTagDescriptor),                                                                \
      "0", NO, RUN(execKelFtpCmd), NONE)                                                        \
    X(141, OP_RETURN, "KelReturn", "KelReturn", None, NoGroup, LIST_NONE, LIST_NONE,                 \
      OWN(parseReturnTag), "0", NO, RUN(execKelReturn), NONE)                                        \
    X(142, OP_MAIL_ATTACHMENT, "kelmailattachment", "KelMailAttachment", MailAttachment, NoGroup,    \
      LIST_NONE, LIST_NONE,                                                                          \
      OWN(parseMailAttachmentTag), "0", NO, RUN(execKelMailAttachment), NONE)                        \
    X(143, OP_REGEX_MATCH, "KelRegexMatch", "KelRegexMatch", RegexMatch, NoGroup, LIST_NONE,         \
      LIST_NONE,                                                                                     \
      DESCRIBED(regexMatchTagDescriptor), "0", NO, RUN(execKelRegexMatch), NONE)                     \
    X(144, OP_REGEX_REPLACE, "KelRegexReplace", "KelRegexReplace", RegexReplace, NoGroup,            \
      LIST_NONE, LIST_NONE,                                                                          \
      DESCRIBED(regexReplaceTagDescriptor), "0", NO, RUN(execKelRegexReplace),                       \
      NONE)                                                                                          \
    X(145, OP_REGEX_SPLIT, "KelRegexSplit", "KelRegexSplit", RegexSplit, NoGroup, LIST_NONE,         \
      LIST_NONE,                                                                                     \
      DESCRIBED(regexSplitTagDescriptor), "0", NO, RUN(execKelRegexSplit), NONE)                     \
    X(160, OP_MAIL_TEXT, "KelMailText", "KelMailText", MailPart, NoGroup, LIST_STATEMENTS,           \
      LIST_NONE,                                                                                     \
      OWN(parseMailPartTag), "0", NO, RUN(execKelMailBody), NONE)                                    \
    X(161, OP_MAIL_HTML, "KelMailHtml", "KelMailHtml", MailPart, NoGroup, LIST_STATEMENTS,           \
      LIST_NONE,                                                                                     \
      OWN(parseMailPartTag), "1", NO, RUN(execKelMailBody), NONE)
// clang-format on

// ---------------------------------------------------------------------------
// Declarations made from the rows
//
// Each slot list's struct, the constants of the opcodes whose rows name the
// list and the descriptors those rows name are written, at configure time,
// into a header of their own: <build>/generated/server/compiler/opcodes/
// <list>.h (file_get.h for FileGet: FileGetSlot, OP_FILE_GETLINE,
// OP_FILE_GETCHAR, fileGetLineTagDescriptor, fileGetCharTagDescriptor), and
// the group structs into groups.h (cmake/ZarvOpcodeHeaders.cmake expands the
// macros below). A parser or executor includes the headers of the lists it
// reads, not this file, so a new row recompiles the tables made from all
// rows and its own family, not every tag family. This file includes them
// all (opcodes/all.h) for the tables and their tests.
// ---------------------------------------------------------------------------

// clang-format off
#define ZARV_FOR_EACH_SLOT_LIST(D)                                                               \
    D(None) D(Set) D(For) D(If) D(Print) D(OutputExpr) D(DbSet) D(DbQuery) D(PrintTable)         \
    D(DbInsert) D(Include) D(PrintTableCol) D(RunExe) D(RunDll) D(FileOpen) D(FileClose)         \
    D(FileGet) D(FilePut) D(FileGetAll) D(Profile) D(While) D(SelectCase) D(Case) D(CaseElse)    \
    D(FileDelete) D(FileCopy) D(Location) D(Cookie) D(Sleep) D(IniRefresh) D(Eval) D(RunScript)  \
    D(Check) D(VarExistCheck) D(SocketOpen) D(SocketClose) D(SocketSend) D(SocketReceive)        \
    D(SocketSendText) D(SocketRcvText) D(Authenticate) D(Content) D(Client) D(DeleteVar)         \
    D(Counter) D(Object) D(PopOpen) D(PopRetrieve) D(PopDelete) D(PopMailBox) D(PushPage)        \
    D(Pgp) D(Synchronized) D(Call) D(SaveHtml) D(Form) D(Input) D(Select) D(Monitor) D(Http)     \
    D(HttpParam) D(SessionParam) D(Schedule) D(Error) D(Struct) D(Sub) D(SubCall) D(Header)      \
    D(XmlParse) D(XmlExport) D(XmlNode) D(SoapCall) D(SoapParam) D(SoapResponse) D(SoapDecode)   \
    D(XmlToQuery) D(ImageSize) D(MkDir) D(RmDir) D(Dir) D(Globalize) D(UserTag) D(Control)       \
    D(Catch) D(Throw) D(Trace) D(DbTableColumns) D(DbProcedure) D(DbProcedureResult)             \
    D(DbProcedureParam) D(CsvTextToQuery) D(CsvTextCol) D(FtpOpen) D(FtpClose) D(FtpCmd)         \
    D(MailAttachment) D(RegexMatch) D(RegexReplace) D(RegexSplit) D(MailPart)
// clang-format on
#define ZARV_FOR_EACH_GROUP(G) G(NoGroup) G(CallParam) G(SubParam) G(SubCallParam) G(ExtraAttr)

// Slot structs: XxxSlot::Name is the index of that slot; FixedCount follows the last.
#define ZARV_SLOT_ENUMERATOR(identifier, ...) identifier,
// clang-format off
#define ZARV_DECLARE_SLOT_STRUCT(list) \
    struct list##Slot {                \
        enum : int { ZARV_SLOTS_##list(ZARV_SLOT_ENUMERATOR) FixedCount }; \
    };
// clang-format on

// Group structs: XxxGroup::Name relative to the entry's first slot; Size follows.
#define ZARV_GROUP_ENUMERATOR(identifier) identifier,
// clang-format off
#define ZARV_DECLARE_GROUP_STRUCT(group) \
    struct group##Group {                \
        enum : int { ZARV_GROUP_##group(ZARV_GROUP_ENUMERATOR) Size }; \
    };
// clang-format on

// An opcode's constant (an int, as Instruction::opcode is) and the
// descriptor its row names; the family file defines the descriptor.
#define ZARV_DECLARE_DESCRIPTOR_OWN(fn)
// Declares the descriptor named as the second argument of OWN_ON; the parser function in the first
// argument is not used here. ZARV_DECLARE_OPCODE pastes the row's parser column onto
// ZARV_DECLARE_DESCRIPTOR_, so OWN_ON(parseDbInsertTag, dbInsertTagDescriptor) becomes
// ZARV_DECLARE_DESCRIPTOR_OWN_ON(parseDbInsertTag, dbInsertTagDescriptor), which emits extern
// const TagDescriptor dbInsertTagDescriptor;. The family file must define that object, and
// TagDescriptor must already be declared wherever the generated header expands this macro.
#define ZARV_DECLARE_DESCRIPTOR_OWN_ON(fn, descriptor) extern const TagDescriptor descriptor;
// A DESCRIBED row's only argument is its descriptor, so DESCRIBED(dbSetTagDescriptor) expands
// through the paste in ZARV_DECLARE_OPCODE to extern const TagDescriptor dbSetTagDescriptor;. This
// declaration is what lets the generated tag table and allTagDescriptors() refer to a descriptor
// defined in another translation unit. If no family file defines the named descriptor, any use of
// it fails at link time rather than at compile time.
#define ZARV_DECLARE_DESCRIPTOR_DESCRIBED(descriptor) extern const TagDescriptor descriptor;
// A NESTED row has no dispatcher entry, yet still names a descriptor that the enclosing
// statement's parser reads, so that descriptor is declared extern here exactly as for DESCRIBED;
// OP_CATCH's NESTED(catchTagDescriptor) yields extern const TagDescriptor catchTagDescriptor;. The
// OWN and NONE forms above and below expand to nothing, so rows that name no descriptor add no
// declaration. Repeating an extern declaration is allowed, so two rows naming the same descriptor
// would not clash.
#define ZARV_DECLARE_DESCRIPTOR_NESTED(descriptor) extern const TagDescriptor descriptor;
#define ZARV_DECLARE_DESCRIPTOR_NONE
// clang-format off
#define ZARV_DECLARE_OPCODE(number, constant, tags, display, list, group, body, otherwise, parser, \
                            ...)                                                                   \
    inline constexpr int constant = number; ZARV_DECLARE_DESCRIPTOR_##parser
// clang-format on

#ifndef ZARV_OPCODE_ROWS_ONLY

#include "server/compiler/opcode_info.h"
#include "server/compiler/opcodes/all.h"

// Highest opcode number in use; arrays indexed by opcode have this + 1 entries.
constexpr int highestOpcodeNumber() {
    // Starting at 0 means the function returns 0 for an empty table. Each row's number is compared
    // against it, so the result is the largest number in the table regardless of the order of the
    // rows. Opcode numbers are not contiguous: 14, 26, 35 to 39 and many others have no row. The
    // highest number is therefore not the row count, which is kept separately in kOpcodeCount.
    int highest = 0;
// Each row expands to one assignment statement inside the constexpr function body, so the loop
// over rows is unrolled by the preprocessor and the whole computation can run at compile time. The
// macro takes only the number and ignores the remaining columns through the variadic parameter, so
// a change to any other column of a row does not affect the result. Duplicate numbers are not
// detected here; they simply leave the maximum unchanged.
#define ZARV_OPCODE_HIGHEST(number, ...) highest = number > highest ? number : highest;
    ZARV_OPCODE_TABLE(ZARV_OPCODE_HIGHEST)
#undef ZARV_OPCODE_HIGHEST
    return highest;
}
// With the rows above this is 161, the number of OP_MAIL_HTML, so an array indexed directly by
// opcode number needs OPCODE_MAX + 1 = 162 entries, most of them for numbers without a row.
// Because it is computed from the table, adding a row with a number above 161 raises it and
// resizes every such array with no further edit. Being constexpr, it can size arrays and appear in
// static_assert.
constexpr int OPCODE_MAX = highestOpcodeNumber();

// Per slot list: its slot names and attribute names, null-terminated.
// A row's names are its first argument after the identifier; a form may follow.
#define ZARV_SLOT_FIRST_OF(...) ZARV_SLOT_FIRST_OF_ONE(__VA_ARGS__, )
// ZARV_SLOT_FIRST_OF appends an empty argument so this helper always receives at least two
// arguments, including for slots with no form. S(Query, "Query") reaches
// ZARV_SLOT_FIRST_OF("Query"), which becomes ZARV_SLOT_FIRST_OF_ONE("Query", ) and yields "Query".
// A slot with a form, S(Dsn, "dsn|Datasource", always().required()...), gives
// ZARV_SLOT_FIRST_OF_ONE("dsn|Datasource", always()..., ) and again keeps only the quoted names.
// The form text is dropped and never reaches the arrays.
#define ZARV_SLOT_FIRST_OF_ONE(first, ...) first
// Stringizes the slot identifier and appends a comma, so S(Maxrows, "maxrows", ...) contributes
// "Maxrows",. Since ZARV_DECLARE_SLOT_STRUCT expands the same slot list in the same order,
// kSlotNames_X[i] is the name of the enumerator whose value is i. The trailing nullptr marks the
// end, so the None list, which has no slots, produces an array holding only nullptr, and a reader
// walks the array until it meets nullptr.
#define ZARV_SLOT_NAME_TEXT(identifier, ...) #identifier,
// Yields the quoted names string of each slot, so the array lines up index for index with
// kSlotNames and the XxxSlot enumerators. Positional slots contribute "" because their names
// argument is empty. For FileGet the pair is {"File", "Result", nullptr} and {"File|Alias",
// "result", nullptr}; synonyms stay joined by "|" in one string, as the slot list writes them.
#define ZARV_SLOT_ATTR_TEXT(identifier, ...) ZARV_SLOT_FIRST_OF(__VA_ARGS__),
// clang-format off
#define ZARV_DECLARE_SLOT_TEXTS(list)                                                            \
    inline constexpr const char* const kSlotNames_##list[] = {                                   \
        ZARV_SLOTS_##list(ZARV_SLOT_NAME_TEXT) nullptr};                                         \
    inline constexpr const char* const kSlotAttrs_##list[] = {ZARV_SLOTS_##list(ZARV_SLOT_ATTR_TEXT) \
                                                                  nullptr};
// clang-format on
ZARV_FOR_EACH_SLOT_LIST(ZARV_DECLARE_SLOT_TEXTS)
#undef ZARV_DECLARE_SLOT_TEXTS

// Whether the executor column names an executor.
#define ZARV_HAS_EXECUTOR_RUN(fn) 1
#define ZARV_HAS_EXECUTOR_RUN_IN_PRINT_LOOP(fn) 1
#define ZARV_HAS_EXECUTOR_RUN_ON_LIVE_CHANNEL(fn) 1
#define ZARV_HAS_EXECUTOR_NONE 0

// clang-format off
#define ZARV_OPCODE_INFO(number, constant, tags, display, list, group, body, otherwise, parser,  \
                         modes, header, executor, countdown)                                     \
    {number, #constant, tags, display, ZARV_HAS_EXECUTOR_##executor, list##Slot::FixedCount,    \
     group##Group::Size, body, otherwise, kSlotNames_##list, kSlotAttrs_##list},
// clang-format on
inline constexpr OpcodeInfo kOpcodeTable[] = {ZARV_OPCODE_TABLE(ZARV_OPCODE_INFO)};
#undef ZARV_OPCODE_INFO

// The number of rows, found by dividing the array size by the element size; with the rows above it
// is 118, well below OPCODE_MAX + 1 = 162. kOpcodeTable is filled in row order, so an entry's
// index is not its opcode number: OP_FILE_OPEN (19) is at index 17 because 14 has no row. Code
// that loops over the table uses this count, while arrays indexed directly by opcode number need
// OPCODE_MAX + 1 entries.
inline constexpr int kOpcodeCount =
    static_cast<int>(sizeof(kOpcodeTable) / sizeof(kOpcodeTable[0]));

#endif  // ZARV_OPCODE_ROWS_ONLY
