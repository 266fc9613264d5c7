// The in-memory backend of the Oracle call layer: it stands in for the
// database in tests. olog's user text names a fixture file after "@"; the
// fixture holds the accepted logons, result sets by statement text, the
// dictionary views the driver's catalogue queries read, statements that
// fail, and error texts. Every call is written to a journal beside the
// fixture ("<fixture>.journal"), statements with their parsed text.
//
// Fixture lines (blank lines and lines starting with '#' are skipped):
//   logon <user> <password>
//   error <code> <text>                the text oerhms gives for that code
//   fail <code> <text>                 oparse of a statement holding <text>
//                                      fails with <code>
//   table <owner> <table> <column>:<DATA_TYPE> ...    ALL_TAB_COLUMNS
//   synonym <owner> <synonym> <table>                 ALL_SYNONYMS
//   primary <table> <column> ...       a 'P' constraint (ALL_CONSTRAINTS,
//                                      ALL_CONS_COLUMNS)
//   result <statement text>            a result set, up to "end":
//     column <name> <type> [size=n] [precision=p] [scale=s] [display=d]
//     wide <n>                         n columns C1..Cn, VARCHAR2(10)
//     row <cell>|<cell>...             "\N" NULL, "\R<n>:<text>" the text
//                                      n times
//   end
// Any other statement parses: a SELECT fails with 942, the rest run and
// change nothing. CHAR (96) values come padded to the column's size.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/oracle/oci_backend.h"

namespace {

// One result-set column as odescr reports it; display falls back to size when no display option is
// given, and columns made by a wide line get size and display 10.
struct Column {
    std::string name;
    short type = OCI_TYPE_VARCHAR2;
    int size = 0;
    short precision = 0;
    short scale = 0;
    int display = 0;
};

using Cell = std::optional<std::string>;

// One Cell per position in each row; a row shorter than the column list reads as NULL at the
// missing positions (see cell).
struct Result {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};

// One column from a table line; dataType stays empty when the spec has no colon.
struct DictColumn {
    std::string owner, table, column, dataType;
};
// dictionaryAnswer follows name to table and then takes the columns of every table of that name,
// whatever their owner.
struct Synonym {
    std::string owner, name, table;
};
// One column of a primary line; a line naming several columns gives one entry each.
struct PrimaryKey {
    std::string table, column;
};

// Everything one fixture file holds; each olog loads its own copy into its Session. failures keep
// file order, so the first one whose text occurs in a statement decides the code, and results are
// keyed by the exact statement text.
struct Fixture {
    std::map<std::string, std::string> logons;
    std::vector<std::pair<int, std::string>> failures;
    std::map<std::string, Result> results;
    std::vector<DictColumn> columns;
    std::vector<Synonym> synonyms;
    std::vector<PrimaryKey> keys;
};

// Lives from a successful olog until ologof deletes it; journal is the path every note for this
// logon appends to.
struct Session {
    Fixture fixture;
    std::string journal;
};

// An odefin binding; the buffer and pointers belong to the caller and are written at each ofetch.
struct Define {
    char* buffer = nullptr;
    int length = 0;
    short* indicator = nullptr;
    unsigned short* returned = nullptr;
};

// Lives between oopen and oclose. result points either into the session's fixture or at computed,
// so it stays valid only as long as this cursor and its session do; row is -1 before the first
// ofetch and after each parse or exec.
struct Cursor {
    Session* session = nullptr;
    const Result* result = nullptr;
    Result computed;  // a dictionary answer
    long row = -1;
    std::map<int, Define> defines;
};

// A negative length means zero-terminated, as the header's -1 does; a null value gives an empty
// string.
std::string text(const char* value, long length) {
    if (value == nullptr)
        return "";
    return length < 0 ? std::string(value) : std::string(value, static_cast<size_t>(length));
}

// Gives what is left of the line with leading spaces dropped and trailing ones kept; e.g. after
// "result" was read from "result  SELECT 1" it gives "SELECT 1".
std::string restOf(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? "" : rest.substr(start);
}

// Decodes one row cell: "\R3:ab" becomes "ababab". A \R cell without a colon repeats an empty
// piece and so gives an empty string, and a count that is not a number repeats nothing.
Cell parseCell(const std::string& cell) {
    if (cell == "\\N")
        return std::nullopt;
    if (cell.compare(0, 2, "\\R") == 0) {
        size_t colon = cell.find(':');
        long times = std::strtol(cell.c_str() + 2, nullptr, 10);
        std::string piece = colon == std::string::npos ? "" : cell.substr(colon + 1), whole;
        for (long i = 0; i < times; ++i)
            whole += piece;
        return whole;
    }
    return cell;
}

// Reads "<name> <type>" and then key=value options; words without '=' and unknown keys are
// skipped. E.g. "NAME 96 size=5" gives a CHAR column of size 5 and display 5.
Column parseColumn(std::istringstream& in) {
    Column c;
    int type = 1;
    in >> c.name >> type;
    c.type = static_cast<short>(type);
    std::string option;
    while (in >> option) {
        size_t eq = option.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = option.substr(0, eq);
        int value = std::atoi(option.c_str() + eq + 1);
        if (key == "size")
            c.size = value;
        else if (key == "precision")
            c.precision = static_cast<short>(value);
        else if (key == "scale")
            c.scale = static_cast<short>(value);
        else if (key == "display")
            c.display = value;
    }
    // No display option, or display=0, means the display size equals size.
    if (c.display == 0)
        c.display = c.size;
    return c;
}

// Answers false only when the file cannot be opened; unknown words are skipped. error lines go
// into the backend-wide errors map rather than the fixture, so their texts stay for every later
// oerhms of any session.
bool loadFixture(const std::string& path, Fixture& f, std::map<int, std::string>& errors) {
    std::ifstream file(path);
    if (!file)
        return false;
    std::string line;
    // Non-null inside a result block; there only column, wide, row and end are read, and any other
    // word is ignored until end.
    Result* open = nullptr;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (open != nullptr) {
            if (word == "end") {
                open = nullptr;
            } else if (word == "column") {
                open->columns.push_back(parseColumn(in));
            } else if (word == "wide") {
                // E.g. "wide 3" appends C1, C2 and C3, each VARCHAR2 of size and display 10, after
                // any columns already declared.
                int n = 0;
                in >> n;
                for (int i = 1; i <= n; ++i)
                    open->columns.push_back(
                        {"C" + std::to_string(i), OCI_TYPE_VARCHAR2, 10, 0, 0, 10});
            } else if (word == "row") {
                // Splits on every '|', so a cell cannot hold one; "a||b" gives three cells, the
                // middle one empty rather than NULL.
                std::string cells = restOf(in);
                std::vector<Cell> row;
                size_t start = 0;
                for (size_t bar; (bar = cells.find('|', start)) != std::string::npos;
                     start = bar + 1)
                    row.push_back(parseCell(cells.substr(start, bar - start)));
                // The text after the last bar is the final cell, so a row line with no cells gives
                // one empty cell.
                row.push_back(parseCell(cells.substr(start)));
                open->rows.push_back(std::move(row));
            }
            continue;
        }
        if (word == "logon") {
            std::string user, password;
            in >> user >> password;
            // A user listed twice keeps the last password.
            f.logons[user] = password;
        } else if (word == "error" || word == "fail") {
            int code = 0;
            in >> code;
            std::string rest = restOf(in);
            if (word == "error")
                errors[code] = rest;
            else
                f.failures.emplace_back(code, rest);
        } else if (word == "table") {
            std::string owner, table, spec;
            in >> owner >> table;
            while (in >> spec) {
                size_t colon = spec.find(':');
                f.columns.push_back({owner, table, spec.substr(0, colon),
                                     colon == std::string::npos ? "" : spec.substr(colon + 1)});
            }
        } else if (word == "synonym") {
            Synonym s;
            in >> s.owner >> s.name >> s.table;
            f.synonyms.push_back(s);
        } else if (word == "primary") {
            std::string table, column;
            in >> table;
            while (in >> column)
                f.keys.push_back({table, column});
        } else if (word == "result") {
            // A statement text used twice reopens the same entry, so the second block appends its
            // columns and rows to the first.
            open = &f.results[restOf(in)];
        }
    }
    return true;
}

// The quoted literals of a statement, quotes undoubled.
std::vector<std::string> literals(const std::string& sql) {
    // E.g. WHERE A='O''Brien' AND B='x' gives O'Brien and x; an unterminated quote yields
    // everything after it.
    std::vector<std::string> found;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '\'')
            continue;
        std::string literal;
        for (++i; i < sql.size(); ++i) {
            if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
                literal += '\'';
                ++i;
            } else if (sql[i] == '\'') {
                break;
            } else {
                literal += sql[i];
            }
        }
        found.push_back(literal);
    }
    return found;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The answers of the two catalogue queries over the dictionary views; false
// for any other statement.
bool dictionaryAnswer(const Fixture& f, const std::string& sql, Result& out) {
    std::vector<std::string> lits = literals(sql);
    // The TableColumns001 query: two literals (table, synonym) without an owner, four (table,
    // owner, synonym, owner) with one. Any other count is not recognised, so oparse then fails
    // with 942.
    if (startsWith(sql, "SELECT COLUMN_NAME,DATA_TYPE FROM ALL_TAB_COLUMNS WHERE TABLE_NAME=")) {
        bool byOwner = lits.size() == 4;
        if (lits.size() != 2 && !byOwner)
            return false;
        std::string table = lits[0], owner = byOwner ? lits[1] : "",
                    synonym = lits[byOwner ? 2 : 1];
        // Columns of the named table and of every table a matching synonym points to are merged;
        // e.g. synonym E for EMP, queried as 'E', gives EMP's columns.
        std::set<std::pair<std::string, std::string>> rows;  // UNION: distinct, ordered
        for (const DictColumn& c : f.columns)
            if (c.table == table && (!byOwner || c.owner == owner))
                rows.insert({c.column, c.dataType});
        for (const Synonym& s : f.synonyms)
            if (s.name == synonym && (!byOwner || s.owner == owner))
                for (const DictColumn& c : f.columns)
                    if (c.table == s.table)
                        rows.insert({c.column, c.dataType});
        // The columns are set even when nothing matched, so an empty answer still describes two
        // columns and its first fetch gives no data.
        out.columns = {{"COLUMN_NAME", OCI_TYPE_VARCHAR2, 30, 0, 0, 30},
                       {"DATA_TYPE", OCI_TYPE_VARCHAR2, 106, 0, 0, 106}};
        for (const auto& row : rows)
            out.rows.push_back({row.first, row.second});
        return true;
    }
    // The TablePrimaryKeys query carries four literals: table, 'P', synonym, 'P'. Only the table
    // and synonym are read; the constraint-type literals are not compared.
    if (startsWith(sql, "SELECT DISTINCT(T1.COLUMN_NAME) FROM ALL_CONS_COLUMNS")) {
        if (lits.size() != 4)
            return false;
        // A set, so a column reached both directly and through a synonym comes back once, in
        // sorted order.
        std::set<std::string> rows;
        for (const PrimaryKey& k : f.keys)
            if (k.table == lits[0])
                rows.insert(k.column);
        for (const Synonym& s : f.synonyms)
            if (s.name == lits[2])
                for (const PrimaryKey& k : f.keys)
                    if (k.table == s.table)
                        rows.insert(k.column);
        out.columns = {{"COLUMN_NAME", OCI_TYPE_VARCHAR2, 30, 0, 0, 30}};
        for (const std::string& row : rows)
            out.rows.push_back({row});
        return true;
    }
    return false;
}

// Upper-cases the first word, skipping leading blanks and '(', so "Select" and "  (select" both
// give 4. A word ends at a blank, tab, newline or '('. Any first word outside this list gives 0.
unsigned short functionCode(const std::string& sql) {
    std::string word;
    for (char c : sql) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '(') {
            if (!word.empty())
                break;
            continue;
        }
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (word == "SELECT")
        return 4;
    if (word == "INSERT")
        return 3;
    if (word == "UPDATE")
        return 5;
    if (word == "DELETE")
        return 9;
    if (word == "CREATE")
        return 1;
    return 0;
}

// One instance serves the process. Per-logon state hangs on the data areas as Session and Cursor
// objects; only mode_, the error texts and the journal lock are shared.
class MemoryBackend : public OciBackend {
public:
    MemoryBackend() {
        // Built-in texts; each fixture's error lines add to or overwrite these for the rest of the
        // process.
        errors_ = {
            {942, "ORA-00942: table or view does not exist"},
            {1002, "ORA-01002: fetch out of sequence"},
            {1007, "ORA-01007: variable not in select list"},
            {1012, "ORA-01012: not logged on"},
            {1017, "ORA-01017: invalid username/password; logon denied"},
            {1403, "ORA-01403: no data found"},
            {1405, "ORA-01405: fetched column value is NULL"},
            {12154, "ORA-12154: TNS:could not resolve the connect identifier specified"},
        };
    }

    // Only records the mode; it appears later in each successful logon's journal line.
    int opinit(int mode) override {
        mode_ = mode;
        return 0;
    }

    // Everything after the first '@' of the user text is the fixture path, reloaded on every olog;
    // without '@', or when the file cannot be opened, the logon fails with 12154 and nothing is
    // journalled. conn, hda and mode are not read.
    int olog(OciLogonArea* lda, unsigned char*, const char* user, int userLength,
             const char* password, int passwordLength, const char*, int, unsigned int) override {
        if (lda == nullptr)
            return 1;
        std::string whole = text(user, userLength);
        size_t at = whole.find('@');
        // Without '@', at is npos and name is the whole text.
        std::string name = whole.substr(0, at);
        auto session = std::make_unique<Session>();
        bool loaded = false;
        if (at != std::string::npos) {
            // errors_ is shared by all sessions, so the fixture load runs under its lock.
            std::lock_guard<std::mutex> hold(errorsMutex_);
            loaded = loadFixture(whole.substr(at + 1), session->fixture, errors_);
        }
        if (!loaded)
            return fail(lda, 12154);
        // Set before the password check, so a refused logon is journalled too; its Session is then
        // freed by the unique_ptr.
        session->journal = whole.substr(at + 1) + ".journal";
        auto known = session->fixture.logons.find(name);
        if (known == session->fixture.logons.end() ||
            known->second != text(password, passwordLength)) {
            note(*session, "olog " + name + " refused");
            return fail(lda, 1017);
        }
        note(*session, "olog " + name + " mode " + std::to_string(mode_));
        // Ownership passes to the data area until ologof deletes it.
        lda->session = session.release();
        return ok(lda);
    }

    // A second ologof on the same area finds no session and fails with 1012. Cursors keep a
    // pointer to this Session and journal through it, so each must be closed before the logon
    // ends.
    int ologof(OciLogonArea* lda) override {
        Session* s = session(lda);
        if (s == nullptr)
            return fail(lda, 1012);
        note(*s, "ologof");
        delete s;
        lda->session = nullptr;
        return ok(lda);
    }

    // These four only check for a logon and journal the call; commit state is not kept.
    int ocon(OciLogonArea* lda) override { return simple(lda, "ocon"); }
    int ocof(OciLogonArea* lda) override { return simple(lda, "ocof"); }
    int ocom(OciLogonArea* lda) override { return simple(lda, "ocom"); }
    int orol(OciLogonArea* lda) override { return simple(lda, "orol"); }

    // The cursor needs a live logon, otherwise 1012 is left on the cursor area.
    int oopen(OciCursorArea* cursor, OciLogonArea* lda) override {
        if (cursor == nullptr)
            return 1;
        Session* s = session(lda);
        if (s == nullptr)
            return fail(cursor, 1012);
        note(*s, "oopen");
        auto* c = new Cursor;
        c->session = s;
        cursor->cursor = c;
        return ok(cursor);
    }

    // defer and languageFlag are not read; the statement is matched here at parse time.
    int oparse(OciCursorArea* cursor, const char* sql, long sqlLength, int, unsigned int) override {
        Cursor* c = open(cursor);
        if (c == nullptr)
            return fail(cursor, 1012);
        std::string statement = text(sql, sqlLength);
        note(*c->session, "oparse " + statement);
        const Fixture& f = c->session->fixture;
        // Reset before matching, so a failed parse leaves no result and a later ofetch fails with
        // 1002; earlier odefin bindings are dropped too.
        c->result = nullptr;
        c->row = -1;
        c->defines.clear();
        // Checked before anything else, so a fail line can make any statement fail, even one that
        // has a result block.
        for (const auto& failure : f.failures)
            if (statement.find(failure.second) != std::string::npos)
                return fail(cursor, failure.first);
        // Set for every parse that gets past the failures; only 4 needs a result set, and other
        // statements succeed with none.
        cursor->ft = functionCode(statement);
        if (cursor->ft == 4) {
            // Exact statement text comes first, so a result block can override a dictionary query;
            // then the dictionary; otherwise 942.
            auto found = f.results.find(statement);
            // Cleared on each query parse so a previous dictionary answer cannot carry into this
            // one.
            c->computed = Result();
            if (found != f.results.end())
                c->result = &found->second;
            else if (dictionaryAnswer(f, statement, c->computed))
                c->result = &c->computed;
            else
                return fail(cursor, 942);
        }
        return ok(cursor);
    }

    // Rewinds to before the first row and zeroes the row count, so running the statement again
    // restarts its fetches.
    int oexec(OciCursorArea* cursor) override {
        Cursor* c = open(cursor);
        if (c == nullptr)
            return fail(cursor, 1012);
        note(*c->session, "oexec");
        c->row = -1;
        cursor->rpc = 0;
        return ok(cursor);
    }

    int oclose(OciCursorArea* cursor) override {
        Cursor* c = open(cursor);
        if (c == nullptr)
            return fail(cursor, 1012);
        note(*c->session, "oclose");
        delete c;
        cursor->cursor = nullptr;
        return ok(cursor);
    }

    // A NUMBER reports an internal size of 22, any other type its size. The name is copied
    // unterminated and cut to the room given in *nameLength; e.g. room 3 and "COLUMN_NAME" give
    // "COL" and 3.
    int odescr(OciCursorArea* cursor, int position, int* internalSize, short* internalType,
               char* name, int* nameLength, int* displaySize, short* precision, short* scale,
               short* nullOk) override {
        const Column* column = columnAt(cursor, position);
        if (column == nullptr)
            return fail(cursor, OCI_NO_MORE_COLUMNS);
        *internalSize = column->type == OCI_TYPE_NUMBER ? 22 : column->size;
        *internalType = column->type;
        int room = *nameLength;
        int length = static_cast<int>(column->name.size());
        if (length > room)
            length = room;
        if (length > 0)
            std::memcpy(name, column->name.data(), static_cast<size_t>(length));
        *nameLength = length;
        *displaySize = column->display;
        *precision = column->precision;
        *scale = column->scale;
        *nullOk = 1;
        return ok(cursor);
    }

    // Rebinding a position replaces the earlier binding. The external type is not read: values
    // always arrive as terminated strings.
    int odefin(OciCursorArea* cursor, int position, void* buffer, int bufferLength, int,
               short* indicator, unsigned short* returnedLength) override {
        if (columnAt(cursor, position) == nullptr)
            return fail(cursor, OCI_NO_MORE_COLUMNS);
        // columnAt already found the cursor, so c is non-null here.
        Cursor* c = open(cursor);
        c->defines[position] = {static_cast<char*>(buffer), bufferLength, indicator,
                                returnedLength};
        return ok(cursor);
    }

    // Fails with 1002 without an open cursor or when the last parse was not a query. Past the last
    // row it answers 1403 and leaves row where it was, so fetching again gives 1403 again.
    int ofetch(OciCursorArea* cursor) override {
        Cursor* c = open(cursor);
        if (c == nullptr || c->result == nullptr)
            return fail(cursor, 1002);
        note(*c->session, "ofetch");
        if (c->row + 1 >= static_cast<long>(c->result->rows.size()))
            return fail(cursor, OCI_NO_DATA_FOUND);
        ++c->row;
        // A NULL into a binding without an indicator still lets the other columns fill and the row
        // count; the call then answers 1405.
        bool nullWithoutIndicator = false;
        for (auto& entry : c->defines) {
            Define& d = entry.second;
            Cell value = cell(*c, entry.first);
            // Cleared first, so a NULL leaves an empty string with length 0.
            if (d.returned != nullptr)
                *d.returned = 0;
            if (d.length > 0)
                d.buffer[0] = '\0';
            if (!value) {
                if (d.indicator != nullptr)
                    *d.indicator = -1;
                else
                    nullWithoutIndicator = true;
                continue;
            }
            // Room for the value and its terminator.
            size_t room = d.length > 0 ? static_cast<size_t>(d.length - 1) : 0;
            // E.g. a 257-byte buffer keeps 256 bytes: a 300-byte value copies 256, returned gets
            // 256 and the indicator 300, which tells the caller to read the rest with oflng.
            size_t n = value->size() < room ? value->size() : room;
            if (n > 0)
                std::memcpy(d.buffer, value->data(), n);
            if (d.length > 0)
                d.buffer[n] = '\0';
            if (d.returned != nullptr)
                *d.returned = static_cast<unsigned short>(n);
            // The full length is reported only when the value was cut, capped at 32767 so it fits
            // a short.
            if (d.indicator != nullptr)
                *d.indicator =
                    n == value->size()
                        ? 0
                        : static_cast<short>(value->size() > 32767 ? 32767 : value->size());
        }
        // Counts rows fetched since the last oexec.
        ++cursor->rpc;
        if (nullWithoutIndicator)
            return fail(cursor, OCI_NULL_FETCHED);
        return ok(cursor);
    }

    // Needs a current row from a successful ofetch. Copies from offset to the end of the value, at
    // most bufferLength bytes with no room kept for a terminator; a NULL reads as empty. E.g. a
    // 300-byte value at offset 256 into 257 bytes gives 44 bytes, then a terminator.
    int oflng(OciCursorArea* cursor, int position, void* buffer, int bufferLength, int,
              unsigned int* returnedLength, long offset) override {
        Cursor* c = open(cursor);
        if (c == nullptr || c->result == nullptr || c->row < 0)
            return fail(cursor, 1002);
        if (columnAt(cursor, position) == nullptr)
            return fail(cursor, OCI_NO_MORE_COLUMNS);
        note(*c->session, "oflng " + std::to_string(position) + " " + std::to_string(offset));
        Cell value = cell(*c, position);
        size_t size = value ? value->size() : 0;
        size_t from = offset < 0 ? 0 : static_cast<size_t>(offset);
        size_t n = from < size ? size - from : 0;
        size_t room = bufferLength > 0 ? static_cast<size_t>(bufferLength) : 0;
        if (n > room)
            n = room;
        char* out = static_cast<char*>(buffer);
        if (n > 0)
            std::memcpy(out, value->data() + from, n);
        // A terminator fits only when the piece is shorter than the buffer, which marks the
        // value's last piece.
        if (n < room)
            out[n] = '\0';
        *returnedLength = static_cast<unsigned int>(n);
        return ok(cursor);
    }

    // A code without a text gets a generic ORA text carrying the code; snprintf cuts to bufferSize
    // - 1 and terminates. The lda is not read.
    int oerhms(OciLogonArea*, short rcode, char* buffer, int bufferSize) override {
        if (buffer == nullptr || bufferSize <= 0)
            return 1;
        std::lock_guard<std::mutex> hold(errorsMutex_);
        auto found = errors_.find(rcode);
        if (found != errors_.end())
            std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", found->second.c_str());
        else
            std::snprintf(buffer, static_cast<size_t>(bufferSize), "ORA-%05d: unknown error",
                          rcode);
        return 0;
    }

private:
    static int ok(OciDataArea* area) {
        area->rc = 0;
        return 0;
    }
    // Answers the code itself, so a failed call's return value equals the rc it leaves; with a
    // null area the code is only returned.
    static int fail(OciDataArea* area, int code) {
        if (area != nullptr)
            area->rc = static_cast<short>(code);
        return code;
    }
    static Session* session(OciLogonArea* lda) {
        return lda != nullptr ? static_cast<Session*>(lda->session) : nullptr;
    }
    static Cursor* open(OciCursorArea* cursor) {
        return cursor != nullptr ? static_cast<Cursor*>(cursor->cursor) : nullptr;
    }
    // Positions count from 1; null for no cursor, no query result or a position outside 1..column
    // count.
    static const Column* columnAt(OciCursorArea* cursor, int position) {
        Cursor* c = open(cursor);
        if (c == nullptr || c->result == nullptr || position < 1 ||
            position > static_cast<int>(c->result->columns.size()))
            return nullptr;
        return &c->result->columns[static_cast<size_t>(position - 1)];
    }
    // The current row's value at position, CHAR values padded to their size.
    static Cell cell(const Cursor& c, int position) {
        // Callers keep row a valid index: ofetch calls this only after advancing, oflng only after
        // checking row >= 0.
        const std::vector<Cell>& row = c.result->rows[static_cast<size_t>(c.row)];
        size_t index = static_cast<size_t>(position - 1);
        if (index >= row.size() || !row[index])
            return std::nullopt;
        std::string value = *row[index];
        const Column& column = c.result->columns[index];
        // E.g. a CHAR column of size 5 turns "ab" into "ab   "; longer values are not cut.
        if (column.type == OCI_TYPE_CHAR && static_cast<int>(value.size()) < column.size)
            value.resize(static_cast<size_t>(column.size), ' ');
        return value;
    }
    int simple(OciLogonArea* lda, const char* call) {
        Session* s = session(lda);
        if (s == nullptr)
            return fail(lda, 1012);
        note(*s, call);
        return ok(lda);
    }
    // Opens, appends and closes the journal for every line under one lock shared by all sessions,
    // so lines from concurrent calls stay whole; if the file cannot be opened the line is dropped.
    void note(const Session& s, const std::string& line) {
        std::lock_guard<std::mutex> hold(journalMutex_);
        std::ofstream(s.journal, std::ios::app) << line << "\n";
    }

    // -1 until opinit is called.
    int mode_ = -1;
    std::mutex journalMutex_;  // guards appends to the journal files
    std::mutex errorsMutex_;   // guards errors_
    std::map<int, std::string> errors_;
};

}  // namespace

// A function-local static, built on the first call and kept until process exit.
OciBackend& memoryOciBackend() {
    static MemoryBackend backend;
    return backend;
}
