/*
 * Reads CSV lines into a query. CZarvCsvQuery splits each line into fields and builds the
 * recordset, while its subclasses supply lines from a file or from a text. makeQuery skips the
 * lines before fromLine and takes the column names from the next line when none were given. It
 * then lets createFilledRecordsetVariable call fillQuery, which names the columns and adds one row
 * per data line. columnNames, columnCount, currentColumn and errorText are shared between these
 * steps, and errorText carries the reason for a failure.
 */
#include "server/executors/csv_query_exec.h"

#include <cstdio>
#include <cstring>

#include "server/core/base/file_utils.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/query_run.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineSpace(char c) {
    return isBlank(c) || c == '\r' || c == '\n';
}

// Where a data line ends: its LF, else its CR, else its end.
size_t dataLineEnd(const std::string& line) {
    size_t end = line.find('\n');
    if (end == std::string::npos)
        end = line.find('\r');
    return end == std::string::npos ? line.size() : end;
}

// The piece [from, to) ends with the enclosure, apart from trailing blanks,
// tabs and line breaks; `close` is its position.
bool endsWithEnclosure(const std::string& line, size_t from, size_t to, char enclosure,
                       size_t& close) {
    // Example: in `"ab" ` the piece after the opening quote ends with a blank; the blank is passed
    // over, and close is the position of the second quote.
    size_t at = to;
    while (at > from && isLineSpace(line[at - 1]))
        --at;
    if (at <= from || line[at - 1] != enclosure)
        return false;
    close = at - 1;
    return true;
}

}  // namespace

// Defaults of the base reader: opening succeeds without a file, text is ignored and no line is
// ever read, so a base reader yields no rows.
int CZarvCsvQuery::openFile(const char*) {
    return 1;
}
void CZarvCsvQuery::setText(const char*) {}
int CZarvCsvQuery::readLine(std::string&) {
    return 0;
}

void CZarvCsvQuery::takeField(const std::string& line, size_t at, size_t lineEnd, bool toEnd,
                              std::string& field, size_t& fieldEnd) const {
    size_t start = at;
    if (!keepLeadingSpaces)
        while (start < lineEnd && isBlank(line[start]))
            ++start;
    // The delimiter is searched from at, not from start; toEnd takes everything up to lineEnd.
    size_t stop = toEnd ? lineEnd : line.find(delimiter, at);
    if (stop == std::string::npos || stop > lineEnd)
        stop = lineEnd;
    if (enclosure != 0 && start < lineEnd && line[start] == enclosure) {
        // A quoted field runs on over delimiters up to the piece that ends
        // with the enclosure.
        for (size_t pieceEnd = stop;;) {
            size_t close = 0;
            if (endsWithEnclosure(line, start + 1, pieceEnd, enclosure, close)) {
                field = keepEnclosure ? line.substr(start, close + 1 - start)
                                      : line.substr(start + 1, close - start - 1);
                fieldEnd = pieceEnd;
                return;
            }
            if (pieceEnd >= lineEnd)
                break;  // never closed: taken as it stands
            size_t next = line.find(delimiter, pieceEnd + 1);
            pieceEnd = next == std::string::npos || next > lineEnd ? lineEnd : next;
        }
    }
    // An unclosed quote is taken as an ordinary field, opening quote included, up to the first
    // delimiter.
    field = line.substr(start, stop - start);
    if (!keepTrailingSpaces)
        while (!field.empty() && isBlank(field.back()))
            field.pop_back();
    fieldEnd = stop;
}

void CZarvCsvQuery::parseHeaderLine(const std::string& line) {
    // Each field becomes a name in turn, until a field reaches the end of the line.
    size_t lineEnd = line.find('\n');
    if (lineEnd == std::string::npos)
        lineEnd = line.find('\r');
    if (lineEnd == std::string::npos)
        lineEnd = line.size();
    for (size_t at = 0;;) {
        std::string name;
        size_t fieldEnd = lineEnd;
        takeField(line, at, lineEnd, false, name, fieldEnd);
        columnNames.push_back(name);
        if (fieldEnd >= lineEnd)
            break;
        at = fieldEnd + 1;
    }
    columnCount = static_cast<int>(columnNames.size());
}

bool CZarvCsvQuery::parseDataLine(const std::string& line, std::vector<std::string>& cells) {
    // The last column takes the rest of the line up to the LF, delimiters included: with two
    // columns, "a,b,c\n" gives "a" and "b,c".
    size_t lineEnd = dataLineEnd(line);
    // The last cell ends at the LF: a CR before it stays in the cell.
    size_t lastEnd = line.find('\n');
    if (lastEnd == std::string::npos)
        lastEnd = lineEnd;
    cells.assign(static_cast<size_t>(columnCount), std::string());
    size_t at = 0;
    for (currentColumn = 1; currentColumn <= columnCount; ++currentColumn) {
        bool last = currentColumn == columnCount;
        size_t fieldEnd = 0;
        takeField(line, at, last ? lastEnd : lineEnd, last,
                  cells[static_cast<size_t>(currentColumn - 1)], fieldEnd);
        // currentColumn stays at the column that ended the line early, and fillQuery reports the
        // next one: with three columns, "a,b\n" fails at column 2 and the message names column 3.
        if (!last && fieldEnd >= lineEnd)
            return false;  // the next column is missing
        at = fieldEnd + 1;
    }
    return true;
}

int CZarvCsvQuery::makeQuery(ExprNode* queryName) {
    std::string line;
    // fromLine 3 skips two lines. readLine passes over blank lines, so they are not counted.
    // Running out of lines here fails with an empty errorText.
    for (int skip = 1; skip < fromLine; ++skip) {
        if (!readLine(line)) {
            errorText.clear();
            return 0;
        }
    }
    // The header line is read only when neither Columns nor KelCsvTextCol gave any names.
    if (columnNames.empty()) {
        if (!readLine(line)) {
            errorText = "Can not generate column headers";
            return 0;
        }
        parseHeaderLine(line);
    }
    columnCount = static_cast<int>(columnNames.size());
    // The rows are read before the query is stored (a shared name shows it
    // to other requests at once); a query whose reading failed is stored all
    // the same, with the rows read so far.
    int filled = 0;
    CObjectRef held = createFilledRecordsetVariable(
        context, queryName, columnCount,
        [&](CZarvRecordset* query) { filled = fillQuery(query, line); });
    if (held.get() == nullptr) {
        errorText = "Memory allocation error";
        return 0;
    }
    return filled;
}

int CZarvCsvQuery::fillQuery(CZarvRecordset* query, std::string& line) {
    // Recordset columns are numbered from 1.
    for (int column = 0; column < columnCount; ++column)
        setRecordsetColumnName(query, column + 1, columnNames[static_cast<size_t>(column)].c_str());
    std::vector<std::string> cells;
    // number counts data lines from 1, after the skipped and header lines and without blank ones.
    for (int number = 1; readLine(line); ++number) {
        if (!parseDataLine(line, cells)) {
            char text[96];
            std::snprintf(text, sizeof text, "Line %d does not have column %d", number,
                          currentColumn + 1);
            errorText = text;
            return 0;
        }
        RowNode* row = addRecordsetRow(query);
        if (row == nullptr) {
            errorText = "Memory allocation error";
            return 0;
        }
        for (int column = 0; column < columnCount; ++column) {
            if (!setRowCell(row, column + 1, cells[static_cast<size_t>(column)].c_str())) {
                errorText = "Memory allocation error";
                return 0;
            }
        }
    }
    // The cursor is put on the first row only when every line was read.
    query->rows().moveFirst();
    return 1;
}

CZarvCsvFileQuery::~CZarvCsvFileQuery() {
    if (file != nullptr)
        closeFile(file);
}

int CZarvCsvFileQuery::openFile(const char* name) {
    path = name != nullptr ? name : "";
    // The path is kept, and the file is opened in text mode; 0 when it cannot be opened.
    file = ::openFile(path.c_str(), "rt");
    return file != nullptr ? 1 : 0;
}

// Reads one line with its break into a buffer that grows by 2048 bytes whenever a line fills it,
// and passes over lines that start with CR or LF. Returns 0 at the end of the file.
int CZarvCsvFileQuery::readLine(std::string& line) {
    if (file == nullptr)
        return 0;
    for (;;) {
        line.clear();
        size_t filled = 0;
        for (;;) {
            buffer[filled] = '\0';
            int room = static_cast<int>(buffer.size() - filled);
            if (std::fgets(buffer.data() + filled, room, file) == nullptr)
                break;
            filled += std::strlen(buffer.data() + filled);
            // A line that filled the buffer without its line break goes on.
            if (filled + 1 < buffer.size() || buffer[filled - 1] == '\n')
                break;
            buffer.resize(buffer.size() + 2048);
        }
        // Nothing was read: end of file.
        if (filled == 0)
            return 0;
        line.assign(buffer.data(), filled);
        if (line[0] != '\n' && line[0] != '\r')
            return 1;
    }
}

void CZarvCsvTextQuery::setText(const char* value) {
    text = value != nullptr ? value : "";
    // Resetting position makes reading start from the beginning of the new text.
    position = 0;
}

int CZarvCsvTextQuery::readLine(std::string& line) {
    while (position < text.size()) {
        // A line ends at the next LF, and only when no LF remains at the next CR. "a\rb\nc"
        // therefore reads as "a\rb\n" and then "c", and lines that start with a break are passed
        // over.
        size_t end = text.find('\n', position);
        if (end == std::string::npos)
            end = text.find('\r', position);
        end = end == std::string::npos ? text.size() : end + 1;
        line = text.substr(position, end - position);
        position = end;
        if (line[0] != '\n' && line[0] != '\r')
            return 1;
    }
    return 0;
}
