/*
 * Fills a DbDriverTable from a driver library's exports through a lookup the caller supplies, one
 * name at a time in the table's order. A missing required entry stops the fill and returns false,
 * and an optional entry that is missing stays null. At least one of the two column-listing entries
 * must resolve.
 */
#include "server/data/driver_entries.h"

namespace {

template <typename Entry>
bool resolve(DriverSymbolLookup lookup, void* library, const char* name, Entry& entry,
             bool required) {
    // Whatever the lookup returns is stored, null included, so a missing optional entry leaves its
    // slot null.
    entry = reinterpret_cast<Entry>(lookup(library, name));
    return entry != nullptr || !required;
}

}  // namespace

bool resolveDriverEntries(DbDriverTable& t, DriverSymbolLookup f) {
    void* l = t.library;
    if (!resolve(f, l, "Onload", t.Onload, true) ||
        !resolve(f, l, "AllocConnect", t.AllocConnect, true))
        return false;
    resolve(f, l, "SetConnectGateHost", t.SetConnectGateHost, false);
    resolve(f, l, "SetDataSourceName", t.SetDataSourceName, false);
    if (!resolve(f, l, "Connect", t.Connect, true) ||
        !resolve(f, l, "FreeConnect", t.FreeConnect, true) ||
        !resolve(f, l, "DirectExecuteSQL", t.DirectExecuteSQL, true) ||
        !resolve(f, l, "BeginTransact", t.BeginTransact, true) ||
        !resolve(f, l, "EndTransact", t.EndTransact, true) ||
        !resolve(f, l, "AllocStatement", t.AllocStatement, true) ||
        !resolve(f, l, "FreeStatement", t.FreeStatement, true) ||
        !resolve(f, l, "ExecuteSQL", t.ExecuteSQL, true) ||
        !resolve(f, l, "ResultFieldNum", t.ResultFieldNum, true) ||
        !resolve(f, l, "FieldInfo", t.FieldInfo, true) ||
        !resolve(f, l, "ResultFetchRow", t.ResultFetchRow, true) ||
        !resolve(f, l, "ResultSkipRow", t.ResultSkipRow, true))
        return false;
    resolve(f, l, "TableColumns", t.TableColumns, false);
    resolve(f, l, "TableColumns001", t.TableColumns001, false);
    // Neither column-listing entry is required alone, but a table with neither fails, since
    // getTableColumns calls whichever one is present.
    if (t.TableColumns == nullptr && t.TableColumns001 == nullptr)
        return false;
    if (!resolve(f, l, "TablePrimaryKeys", t.TablePrimaryKeys, true) ||
        !resolve(f, l, "GetErrorMsg", t.GetErrorMsg, true))
        return false;
    resolve(f, l, "GetTableExistenceError", t.GetTableExistenceError, false);
    resolve(f, l, "GetDBMSName", t.GetDBMSName, false);
    resolve(f, l, "ExecuteProcedure", t.ExecuteProcedure, false);
    resolve(f, l, "NextResultSet", t.NextResultSet, false);
    // Reaching here means every required entry resolved; the optional ones may still be null.
    return true;
}
