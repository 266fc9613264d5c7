// The setting of the data tests: a run context over the runtime kit, the
// fake driver's folder and journal, and configured datasources made
// directly in the server configuration (removed again afterwards).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "server/data/query_exec.h"
#include "server/objects/zarv_recordset.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/fakedb_kit.h"
#include "tests/support/pg_datasource.h"
#include "tests/support/test_paths.h"

namespace data_kit {

// A configured datasource of the fake driver (variant) over a fixture with
// that text in `fake`; not connected yet.
inline DataSource* addFakeDataSource(fakedb::Folder& fake, const std::string& name,
                                     const std::string& fixtureText,
                                     const std::string& variant = "zarv_fakedb") {
    std::lock_guard<ProcessMutex> hold(configMutex);
    DataSource* ds = findOrAddDataSource(databaseSettings.dataSources, name);
    ds->kind = 4;
    ds->driverFile = fakedb::driverPath(variant);
    ds->database = fake.fixture(name + ".fx", fixtureText);
    ds->userName = "user";
    ds->password = "secret";
    return ds;
}

// A configured datasource of zarv_pgsql on the tests' PostgreSQL server; not
// connected yet.
inline DataSource* addPgDataSource(const std::string& name, const zarvtest::PgServer& pg) {
    std::lock_guard<ProcessMutex> hold(configMutex);
    DataSource* ds = findOrAddDataSource(databaseSettings.dataSources, name);
    ds->kind = 4;
    ds->driverFile = zarvtest::binDir() + "/../lib/zarv_pgsql.so";
    zarvtest::usePgServer(*ds, pg);
    return ds;
}

class DataTest : public runtime_kit::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        writeMessageFile(runtime_kit::readFile(zarvtest::sourceDir() + "/data/zarvmsg.conf"));
        savedLimits_ = poolLimits;
        savedMakeNew_ = databaseSettings.MakeNewDbConnectionWhenUsedUp;
        setLogLevel(1);
    }
    void TearDown() override {
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            databaseSettings.dataSources.clear();
        }
        poolLimits = savedLimits_;
        databaseSettings.MakeNewDbConnectionWhenUsedUp = savedMakeNew_;
        RuntimeTest::TearDown();
    }

    // A configured datasource of the fake driver (variant) over a fixture
    // with that text; not connected yet.
    DataSource* addDataSource(const std::string& name, const std::string& fixtureText,
                              const std::string& variant = "zarv_fakedb") {
        return addFakeDataSource(fake_, name, fixtureText, variant);
    }

    // A record set for a named query of that SQL.
    static CZarvRecordset* newQuery(const char* sql, int maxRows = -1, int startRow = 1,
                                    const char* name = "q", const char* dataSource = "f") {
        auto* rs = new CZarvRecordset(OBJ_QUERY, name, 0, false);
        rs->initQuery(dataSource, nullptr, sql, maxRows, startRow, 0);
        return rs;
    }

    // Leases, runs and releases; the run's result.
    int query(CScriptContext& context, CZarvRecordset* rs, const char* dataSource = "f") {
        DbLease lease;
        if (!acquireDbLease(&context, dataSource, nullptr, 0, nullptr, lease))
            return -1;
        int ok = runQuery(&context, lease, rs);
        releaseDbLease(&context, lease);
        return ok;
    }

    static std::string errorCode(CScriptContext& context) {
        return errorField(context, "ERRORCODE");
    }

    fakedb::Folder fake_;

private:
    PoolLimits savedLimits_;
    int savedMakeNew_ = 1;
};

// Holds a reference to a record set for the length of a test.
struct Query {
    explicit Query(CZarvRecordset* rs) : rs(rs) { rs->addRef(); }
    ~Query() { rs->release(); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    CZarvRecordset* operator->() const { return rs; }
    CZarvRecordset* rs;
};

// The cells of a record set's rows, a row per line, cells joined by '|'.
inline std::string rowsText(CZarvRecordset& rs) {
    std::string text;
    RowList& rows = rs.rows();
    for (int more = rows.moveFirst(); more; more = rows.moveNext()) {
        for (int i = 0; i < rows.columnCount; ++i) {
            if (i > 0)
                text += "|";
            const char* cell = rows.getCell(i);
            text += cell != nullptr ? cell : "<null>";
        }
        text += "\n";
    }
    rows.moveFirst();
    return text;
}

}  // namespace data_kit

#include <dlfcn.h>

#include <condition_variable>
#include <cstring>

namespace data_kit {

// Holds every statement whose SQL text is "hold" inside the fake driver
// until the test opens the gate, counting the statements that arrived.
struct StatementGate {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool open = false;

    static StatementGate& instance() {
        static StatementGate gate;
        return gate;
    }
    static void hook(const char* sql) {
        if (std::strcmp(sql, "hold") != 0)
            return;
        StatementGate& gate = instance();
        std::unique_lock<std::mutex> lock(gate.mutex);
        ++gate.arrived;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&gate] { return gate.open; });
    }
    // Installs the hook in the loaded driver of that path (or removes it).
    static void install(const std::string& driverPath, bool on) {
        void* library = dlopen(driverPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr) << "the driver is loaded first";
        using SetHook = void (*)(void (*)(const char*));
        auto set = reinterpret_cast<SetHook>(dlsym(library, "FakeDbSetStatementHook"));
        ASSERT_NE(set, nullptr);
        set(on ? &StatementGate::hook : nullptr);
        dlclose(library);
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        arrived = 0;
        open = false;
    }
    void waitArrived(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this, count] { return arrived >= count; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Counts the connections in a datasource's pool.
inline int poolSize(DataSource& ds) {
    std::lock_guard<ProcessMutex> hold(connectionListMutex);
    int count = 0;
    for (DbConnection* c = ds.connections; c != nullptr; c = c->next)
        ++count;
    return count;
}

inline bool isWaitedFor(DataSource& ds) {
    std::lock_guard<ProcessMutex> hold(connectionListMutex);
    return ds.waiting != 0;
}

}  // namespace data_kit
