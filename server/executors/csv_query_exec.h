// CSV queries: comma-, tab- or blank-separated text, from a script value or
// a file, read into a query object. The KelCsvTextToQuery executor makes a
// reader, hands it to its body as the parent (KelCsvTextCol tags add column
// names to it), then lets it build the query.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "server/runtime/print_loop.h"

class CScriptContext;
class CZarvRecordset;
struct ExprNode;

// The base of the readers: only the tag that marks a CSV reader among the
// parents the executors are handed.
struct CExecCmdObject : ParentRecord {
    CExecCmdObject() : ParentRecord(PARENT_CSV_READER) {}
};

class CZarvCsvQuery : public CExecCmdObject {
public:
    explicit CZarvCsvQuery(CScriptContext* context) : context(context) {}
    virtual ~CZarvCsvQuery() = default;
    CZarvCsvQuery(const CZarvCsvQuery&) = delete;
    CZarvCsvQuery& operator=(const CZarvCsvQuery&) = delete;

    // The source of the lines. The base has none: openFile succeeds,
    // setText is ignored, readLine finds no line.
    virtual int openFile(const char* path);
    virtual void setText(const char* text);
    // The next line that does not start with a line break, with its own
    // line break. 1 a line, 0 no more lines.
    virtual int readLine(std::string& line);

    // Splits a header line into column names.
    void parseHeaderLine(const std::string& line);
    // Splits a data line into `columnCount` cells; false when a column
    // before the last has no delimiter after it (currentColumn + 1 missing).
    bool parseDataLine(const std::string& line, std::vector<std::string>& cells);
    // Reads the lines into a query in the variable `queryName`. 1, or 0 with
    // the reason in errorText.
    int makeQuery(ExprNode* queryName);
    // Names the columns and adds a row per remaining line. 1, or 0 with the
    // reason in errorText.
    int fillQuery(CZarvRecordset* query, std::string& line);

    std::vector<std::string> columnNames;
    std::string sourceText;
    std::string errorText;
    char delimiter = ',';
    char enclosure = 0;  // 0: none
    int keepLeadingSpaces = 1;
    int keepTrailingSpaces = 1;
    int keepEnclosure = 0;
    int fromLine = 1;
    int columnCount = 0;
    int currentColumn = 0;
    CScriptContext* context;

private:
    // The field that starts at `at` and ends at the next delimiter (or, with
    // `toEnd`, at lineEnd), a quoted field spanning delimiters. `fieldEnd` is
    // the delimiter after it, or lineEnd when none follows.
    void takeField(const std::string& line, size_t at, size_t lineEnd, bool toEnd,
                   std::string& field, size_t& fieldEnd) const;
};

// Lines of a file, read whole whatever their length.
class CZarvCsvFileQuery : public CZarvCsvQuery {
public:
    using CZarvCsvQuery::CZarvCsvQuery;
    ~CZarvCsvFileQuery() override;
    int openFile(const char* path) override;
    int readLine(std::string& line) override;

    std::string path;
    std::vector<char> buffer = std::vector<char>(4096);
    FILE* file = nullptr;
};

// Lines of a text in memory.
class CZarvCsvTextQuery : public CZarvCsvQuery {
public:
    using CZarvCsvQuery::CZarvCsvQuery;
    void setText(const char* text) override;
    int readLine(std::string& line) override;

    std::string text;
    size_t position = 0;
};
