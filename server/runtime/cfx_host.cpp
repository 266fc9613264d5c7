/*
 * Hosts native CFX custom tags. runCfxCustomTag loads the procedure into a NativeFunctionEntry,
 * and runCfxTag calls it with a CCFXRequest_Zarv built over a NativeCallState. Request and query
 * methods that reach the script pass their work and a default result to state.guarded. Every
 * string set, query wrapper, setting and attribute text handed to the tag is owned by the request.
 * Their pointers therefore stay usable until the request is destroyed, which happens before
 * pending state is raised and any CFX failure is reported.
 */
#include "server/runtime/cfx_host.h"

#include <string.h>
#include <strings.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/zarvel_cfx.h"
#include "server/core/cgi_class.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/config_file.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/native_library.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Buffer size for one setting read from the configuration file.
constexpr int kSettingSize = 2048;

class CCFXStringSet_Zarv : public CCFXStringSet {
public:
    // Returns the new string's 1-based index, which is the count after adding, or 0 when storing
    // fails. A null text is stored as the empty text.
    int AddString(const char* text) override {
        try {
            strings_.emplace_back(text != nullptr ? text : "");
        } catch (...) {
            return 0;
        }
        return static_cast<int>(strings_.size());
    }
    int GetCount() override { return static_cast<int>(strings_.size()); }
    // Indexes are 1-based. Anything outside 1 to GetCount() gives "".
    const char* GetString(int index) override {
        if (index < 1 || index > GetCount())
            return "";
        return strings_[static_cast<std::size_t>(index - 1)].c_str();
    }
    // The match ignores case and returns the first hit's 1-based index. A null text or no match
    // gives -1.
    int GetIndexForString(const char* text) override {
        for (std::size_t i = 0; text != nullptr && i < strings_.size(); ++i) {
            if (strcasecmp(strings_[i].c_str(), text) == 0)
                return static_cast<int>(i + 1);
        }
        return -1;
    }

private:
    std::vector<std::string> strings_;
};

// Holds copies of both texts, so they outlive the tag's strings. runCfxTag deletes the object
// after catching its pointer.
class CCFXException_Zarv : public CCFXException {
public:
    CCFXException_Zarv(const char* error, const char* diagnostics)
        : error_(error != nullptr ? error : ""),
          diagnostics_(diagnostics != nullptr ? diagnostics : "") {}
    const char* GetError() override { return error_.c_str(); }
    const char* GetDiagnostics() override { return diagnostics_.c_str(); }

private:
    std::string error_;
    std::string diagnostics_;
};

// Wraps a record set held through a CObjectRef. Each method returns a neutral value (an empty
// text, 0 or nothing) when the object is not a record set.
class CCFXQuery_Zarv : public CCFXQuery {
public:
    CCFXQuery_Zarv(NativeCallState& state, CZarvRecordset* recordset)
        : state_(state), recordset_(recordset) {}

    const char* GetName() override {
        CZarvRecordset* query = recordset();
        return query != nullptr ? static_cast<const char*>(query->name()) : "";
    }
    int GetRowCount() override {
        CZarvRecordset* query = recordset();
        return query != nullptr ? query->rowsFetched : 0;
    }
    CCFXStringSet* GetColumns() override {
        // Each call builds a new set in columns_ and destroys the one an earlier call returned.
        return state_.guarded(static_cast<CCFXStringSet*>(nullptr), [&](CScriptContext*) {
            columns_ = std::make_unique<CCFXStringSet_Zarv>();
            CZarvRecordset* query = recordset();
            if (query != nullptr) {
                // Names are placed by column position. Out-of-range positions are skipped, and the
                // first name found for a position is kept. For example, three columns with a at 0
                // and b at 2 give "a", "", "b".
                std::vector<std::string> names(static_cast<std::size_t>(query->columnCount()));
                for (const auto& column : query->columns()) {
                    if (column.second >= 0 && column.second < query->columnCount() &&
                        names[static_cast<std::size_t>(column.second)].empty())
                        names[static_cast<std::size_t>(column.second)] =
                            static_cast<const char*>(column.first);
                }
                for (const std::string& name : names)
                    columns_->AddString(name.c_str());
            }
            return static_cast<CCFXStringSet*>(columns_.get());
        });
    }
    // Row and column are 1-based, and the cell is read at column - 1. A cell out of range or
    // missing gives "".
    const char* GetData(int row, int column) override {
        const char* cell = "";
        atCell(row, column, [&](RowList& rows) {
            const char* text = rows.getCell(column - 1);
            cell = text != nullptr ? text : "";
        });
        return cell;
    }
    // Returns rowsFetched after the add, or 0 when there is no record set or addRecordsetRow gives
    // null.
    int AddRow() override {
        CZarvRecordset* query = recordset();
        if (query == nullptr || addRecordsetRow(query) == nullptr)
            return 0;
        return query->rowsFetched;
    }
    void SetData(int row, int column, const char* text) override {
        atCell(row, column,
               [&](RowList& rows) { rows.setCell(column - 1, text != nullptr ? text : ""); });
    }
    void SetQueryString(const char* text) override {
        CZarvRecordset* query = recordset();
        // Only built record sets take the text. The copy is made before the old text is freed, so
        // a failed strdup keeps the old one.
        if (query == nullptr || query->kind() != OBJ_BUILT_RECORDSET || text == nullptr)
            return;
        // A built record set shows this text where a query shows its datasource.
        char* copy = strdup(text);
        if (copy == nullptr)
            return;
        std::free(query->dataSourceName);
        query->dataSourceName = copy;
    }
    void SetTotalTime(unsigned long milliseconds) override {
        // The milliseconds are narrowed to int.
        setRecordsetTotalTime(recordset(), static_cast<int>(milliseconds));
    }

private:
    CZarvRecordset* recordset() { return asRecordset(recordset_.get()); }

    // Runs `body` with the cursor on the row; the cursor goes back where it
    // was, so a loop of the page over the same query is not disturbed.
    template <typename Body>
    void atCell(int row, int column, Body body) {
        CZarvRecordset* query = recordset();
        // Columns are checked against columnCount here. A row past the end is caught by the walk
        // below, which then leaves no current row.
        if (query == nullptr || row < 1 || column < 1 || column > query->columnCount())
            return;
        RowList& rows = query->rows();
        int savedNumber = 0;
        RowNode* savedCursor = nullptr;
        rows.savePosition(savedNumber, savedCursor);
        rows.moveFirst();
        // For row 3, the cursor moves to the first row and then moves forward twice.
        for (int step = 1; step < row && rows.hasCurrentRow(); ++step)
            rows.moveNext();
        if (rows.hasCurrentRow())
            body(rows);
        rows.restorePosition(savedNumber, savedCursor);
    }

    NativeCallState& state_;
    CObjectRef recordset_;
    std::unique_ptr<CCFXStringSet_Zarv> columns_;
};

class CCFXRequest_Zarv : public CCFXRequest {
public:
    explicit CCFXRequest_Zarv(NativeCallState& state) : state_(state) {}

    // Reading the attribute fills the cache, so a later GetAttribute returns the same kept text.
    bool AttributeExists(const char* name) override { return keptAttribute(name) != nullptr; }
    const char* GetAttribute(const char* name) override {
        const std::string* text = keptAttribute(name);
        return text != nullptr ? text->c_str() : "";
    }
    CCFXStringSet* GetAttributeList() override {
        return state_.guarded(static_cast<CCFXStringSet*>(nullptr), [&](CScriptContext* context) {
            attributeNames_ = std::make_unique<CCFXStringSet_Zarv>();
            if (ParamMap* params = context->customTagParams) {
                for (const auto& value : params->byValue)
                    attributeNames_->AddString(value.first);
                for (const auto& reference : params->byReference)
                    attributeNames_->AddString(reference.first);
            }
            return static_cast<CCFXStringSet*>(attributeNames_.get());
        });
    }
    CCFXQuery* GetQuery() override {
        return state_.guarded(
            static_cast<CCFXQuery*>(nullptr), [&](CScriptContext* context) -> CCFXQuery* {
                // The "Query" attribute's text names a local variable. The lookup runs with errors
                // suppressed while `quiet` lives, and only a built record set is returned.
                const std::string* name = keptAttribute("Query");
                if (name == nullptr)
                    return nullptr;
                CScriptValue value;
                SuppressedErrors quiet(context);
                if (!context->localScope.getMember(context, name->c_str(), false, 0, value) ||
                    value.type() != VT_OBJECT)
                    return nullptr;
                CZarvRecordset* query = asRecordset(value.objectRef().get());
                if (query == nullptr || query->kind() != OBJ_BUILT_RECORDSET)
                    return nullptr;
                // The wrapper is owned by queries_, so it lives as long as the request.
                return keep(query);
            });
    }
    const char* GetSetting(const char* name) override {
        return state_.guarded(static_cast<const char*>(""), [&](CScriptContext*) -> const char* {
            // Reads the name from the "Custom Tag" section of configFilePath. A missing or empty
            // value gives "". Each found value is kept as a new entry in settings_, so the
            // returned pointer stays valid until the request ends.
            char buffer[kSettingSize] = {};
            if (name == nullptr ||
                getIniValue("Custom Tag", name, "", buffer, sizeof buffer,
                            configFilePath.c_str()) <= 0 ||
                buffer[0] == '\0')
                return "";
            settings_.emplace_back(buffer);
            return settings_.back().c_str();
        });
    }
    void Write(const char* text) override {
        // The guarded result is ignored. The text is dropped when it is null or there is no
        // output.
        state_.guarded(0, [&](CScriptContext* context) {
            if (text != nullptr && context->output != nullptr)
                context->output->writeText(text);
            return 1;
        });
    }
    void SetVariable(const char* name, const char* value) override {
        state_.guarded(0, [&](CScriptContext* context) {
            // A null name assigns nothing, and a null value is assigned as the empty text.
            return name != nullptr
                       ? assignVariableTextByName(context, name, value != nullptr ? value : "")
                       : 0;
        });
    }
    CCFXQuery* AddQuery(const char* name, CCFXStringSet* columns) override {
        return state_.guarded(
            static_cast<CCFXQuery*>(nullptr), [&](CScriptContext* context) -> CCFXQuery* {
                // A null column set creates a query with no columns. Names are taken from the set
                // by 1-based index.
                int count = columns != nullptr ? columns->GetCount() : 0;
                CZarvRecordset* query = createLocalQuery(context, name, count);
                if (query == nullptr)
                    return nullptr;
                for (int column = 1; column <= count; ++column)
                    setRecordsetColumnName(query, column, columns->GetString(column));
                return keep(query);
            });
    }
    // Debug mode is always reported off, and debug text is discarded.
    bool Debug() override { return false; }
    void WriteDebug(const char*) override {}
    CCFXStringSet* CreateStringSet() override {
        return state_.guarded(static_cast<CCFXStringSet*>(nullptr), [&](CScriptContext*) {
            stringSets_.push_back(std::make_unique<CCFXStringSet_Zarv>());
            return static_cast<CCFXStringSet*>(stringSets_.back().get());
        });
    }
    void ThrowException(const char* error, const char* diagnostics) override {
        // Throws a heap-allocated exception by pointer, which runCfxTag catches and deletes.
        // ReThrowException throws the tag's pointer back into the same handler.
        throw static_cast<CCFXException*>(new CCFXException_Zarv(error, diagnostics));
    }
    void ReThrowException(CCFXException* exception) override { throw exception; }
    void SetCustomData(void* data) override { customData_ = data; }
    void* GetCustomData() override { return customData_; }

private:
    // The kept copy of an attribute's text, read on first use; null when
    // the tag was not given it.
    const std::string* keptAttribute(const char* name) {
        // The cache is searched first, ignoring case. Otherwise the name must be present in the
        // by-value or by-reference part of customTagParams. It is then read through
        // readCustomTagAttribute, its text form is brought up to date, and the text is cached.
        return state_.guarded(static_cast<const std::string*>(nullptr),
                              [&](CScriptContext* context) -> const std::string* {
                                  if (name == nullptr)
                                      return nullptr;
                                  for (const auto& kept : attributes_) {
                                      if (strcasecmp(kept.first.c_str(), name) == 0)
                                          return &kept.second;
                                  }
                                  ParamMap* params = context->customTagParams;
                                  if (params == nullptr || (params->byValue.find(vxstring(name)) ==
                                                                params->byValue.end() &&
                                                            params->findReference(name) == nullptr))
                                      return nullptr;
                                  CScriptValue value;
                                  if (!readCustomTagAttribute(context, name, value))
                                      return nullptr;
                                  value.updateText();
                                  attributes_.emplace_back(name, value.asCString());
                                  return &attributes_.back().second;
                              });
    }
    CCFXQuery* keep(CZarvRecordset* query) {
        queries_.push_back(std::make_unique<CCFXQuery_Zarv>(state_, query));
        return queries_.back().get();
    }

    NativeCallState& state_;
    std::unique_ptr<CCFXStringSet_Zarv> attributeNames_;
    std::list<std::unique_ptr<CCFXStringSet_Zarv>> stringSets_;
    std::list<std::string> settings_;
    std::list<std::pair<std::string, std::string>> attributes_;
    std::list<std::unique_ptr<CCFXQuery_Zarv>> queries_;
    // Only stored for the tag and returned to it.
    void* customData_ = nullptr;
};

}  // namespace

int runCfxTag(CScriptContext* context, const NativeFunctionEntry* entry, cgiClass* output) {
    // A missing entry or function returns 0 without raising an error.
    if (entry == nullptr || entry->function == nullptr)
        return 0;
    NativeCallState state;
    state.context = context;
    std::string failure;
    bool failed = false;
    {
        CCFXRequest_Zarv request(state);
        try {
            // The loaded symbol is called as a ZarvCfxProcedure with the request.
            reinterpret_cast<ZarvCfxProcedure>(entry->function)(&request);
        } catch (CCFXException* exception) {
            failed = true;
            if (exception != nullptr) {
                // The failure text is the error, ".\n", then the diagnostics. Error "Bad row" with
                // diagnostics "row 9" gives "Bad row.\nrow 9". A null pointer still fails, with an
                // empty text.
                failure = std::string(exception->GetError()) + ".\n" + exception->GetDiagnostics();
                delete exception;
            }
        } catch (...) {
            failed = true;
            // Any other exception fails the tag with a fixed text.
            failure = "Unknown exception in custom tag";
        }
    }  // the request and everything it owns end here
    // Runs outside the block, after the request and all the objects it handed out are destroyed.
    state.raisePending();
    if (failed) {
        // Raises CFX_FAILED against `output` with the collected failure text, and the tag returns
        // 0.
        raiseScriptError(context, ErrorCode::CFX_FAILED, output, failure.c_str(), 0);
        return 0;
    }
    return 1;
}

int runCfxCustomTag(CScriptContext* context, const char* procedure, const char* libraryPath,
                    cgiClass* output) {
    NativeFunctionEntry entry;  // holds the library open until the tag is done
    // A failed load returns 0 without running the tag.
    if (!loadNativeFunctionLocked(context, procedure, libraryPath, entry, output))
        return 0;
    return runCfxTag(context, &entry, output);
}
