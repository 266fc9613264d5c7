// Zarvel CFX custom tag interface.
//
// A CFX tag library exports, with C linkage, a tag procedure (by default
// "ProcessTagRequest") that takes the request and returns nothing:
//
//     extern "C" void ProcessTagRequest(CCFXRequest* request);
//
// It talks to the page only through the four abstract classes below. Their
// layout (a virtual table: the destructor first, then the operations in the
// order written here) is the contract between the server and a library
// built against this header, so neither may be reordered.
//
// Texts are NUL-terminated; rows, columns and string indexes count from 1.
// Everything the host returns (texts, string sets, queries) belongs to the
// request and stays valid until the tag procedure returns; a library never
// deletes it. The procedure may throw only the CCFXException* of
// ThrowException or ReThrowException: the page then fails with error 18030.
// A host operation that meets a script error answers its failure value ("",
// 0, false or null) and the error is raised in the page once the procedure
// has returned.
#ifndef ZARVEL_CFX_H
#define ZARVEL_CFX_H

class CCFXException {
public:
    virtual ~CCFXException() {}
    virtual const char* GetError() = 0;
    virtual const char* GetDiagnostics() = 0;
};

class CCFXStringSet {
public:
    virtual ~CCFXStringSet() {}
    // Appends a copy; the new count (the string's index), 0 on failure.
    virtual int AddString(const char* text) = 0;
    virtual int GetCount() = 0;
    // "" for an index outside 1 .. count.
    virtual const char* GetString(int index) = 0;
    // The first string equal without regard to case, -1 when none.
    virtual int GetIndexForString(const char* text) = 0;
};

class CCFXQuery {
public:
    virtual ~CCFXQuery() {}
    virtual const char* GetName() = 0;
    virtual int GetRowCount() = 0;
    virtual CCFXStringSet* GetColumns() = 0;
    // "" outside the rows and columns.
    virtual const char* GetData(int row, int column) = 0;
    // Appends a row of empty cells; its number, 0 on failure.
    virtual int AddRow() = 0;
    // Outside the rows and columns nothing changes.
    virtual void SetData(int row, int column, const char* text) = 0;
    virtual void SetQueryString(const char* text) = 0;
    virtual void SetTotalTime(unsigned long milliseconds) = 0;
};

class CCFXRequest {
public:
    virtual ~CCFXRequest() {}
    virtual bool AttributeExists(const char* name) = 0;
    // "" for an attribute the tag was not given.
    virtual const char* GetAttribute(const char* name) = 0;
    // The tag's attribute names; a second call replaces the first set.
    virtual CCFXStringSet* GetAttributeList() = 0;
    // The query the attribute "Query" names (one a program built), or null.
    virtual CCFXQuery* GetQuery() = 0;
    // A key of the section [Custom Tag] of the server's configuration.
    virtual const char* GetSetting(const char* name) = 0;
    virtual void Write(const char* text) = 0;
    virtual void SetVariable(const char* name, const char* value) = 0;
    // A new query variable of the page with these column names, or null.
    virtual CCFXQuery* AddQuery(const char* name, CCFXStringSet* columns) = 0;
    virtual bool Debug() = 0;
    virtual void WriteDebug(const char* text) = 0;
    virtual CCFXStringSet* CreateStringSet() = 0;
    virtual void ThrowException(const char* error, const char* diagnostics) = 0;
    virtual void ReThrowException(CCFXException* exception) = 0;
    virtual void SetCustomData(void* data) = 0;
    virtual void* GetCustomData() = 0;
};

typedef void (*ZarvCfxProcedure)(CCFXRequest* request);

#endif  // ZARVEL_CFX_H
