// The database store's writer thread. It takes everything queued as one
// batch; of each row (table and variable name) only the last change of the
// batch counts, and the rows are written in one transaction (several for
// very many rows) with a few statements per table: the rows' names deleted,
// the rows that stay inserted again. A page can queue changes far faster
// than one transaction per change can be committed; this way the queue
// stays short, and with it what a crash can lose. Rows whose transaction the
// database refuses (a value it does not take, say) are written again one
// change at a time, so that one bad change is found, retried and at last
// dropped alone, as a single change always was.

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <utility>

#include "server/core/base/log.h"
#include "server/data/client_state_db_store.h"

namespace {

const char* const kWriterModule = "ClientVar";

// Rows written in one transaction: a batch of more rows (after the
// database was away a while) is written in several.
constexpr size_t kRowsPerTransaction = 5000;

bool changesARow(const WriteQueueEntry& entry) {
    return entry.kind == 1 || entry.kind == 2;  // set, delete; nothing else writes
}

// The last change of each row, in the order of those last changes: what the
// rows hold once the whole batch is written, and the order a database that
// takes "A" and "a" for one name must see them in, row by row.
std::vector<const WriteQueueEntry*> lastChangeOfEachRow(const std::deque<WriteQueueEntry>& batch) {
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::vector<const WriteQueueEntry*> rows;
    for (auto entry = batch.rbegin(); entry != batch.rend(); ++entry)
        if (changesARow(*entry) && seen.emplace(entry->table, entry->name).second)
            rows.push_back(&*entry);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// The rows of one table, in the order of `rows`; tables in the order they
// first appear.
std::vector<std::pair<std::string, std::vector<VarRowWrite>>> rowsByTable(
    const std::vector<const WriteQueueEntry*>& rows) {
    std::vector<std::pair<std::string, std::vector<VarRowWrite>>> tables;
    for (const WriteQueueEntry* row : rows) {
        auto table = std::find_if(tables.begin(), tables.end(),
                                  [&](const auto& t) { return t.first == row->table; });
        if (table == tables.end())
            table = tables.insert(tables.end(), {row->table, {}});
        table->second.push_back(VarRowWrite{&row->name, row->kind == 1 ? &row->value : nullptr});
    }
    return tables;
}

}  // namespace

void* clientStateDbClass::writerMain(void* store) {
    static_cast<clientStateDbClass*>(store)->writerLoop();
    return nullptr;
}

bool clientStateDbClass::takeBatch(std::deque<WriteQueueEntry>& batch) {
    std::unique_lock<std::mutex> hold(writerMutex);
    // The queue is tested and waited on under the lock it is filled under,
    // so no entry waits for a later signal.
    writerWake.wait(hold, [this] { return writerStop || !writeQueue.empty(); });
    if (writerStop)
        return false;
    // All of it: the longer the queue, the more changes of one row merge,
    // and requests wait on this lock for no more than the swap.
    batch.clear();
    batch.swap(writeQueue);
    // Still counted as queued until stored.
    inFlight = batch.size();
    return true;
}

void clientStateDbClass::retireBatch(const std::deque<WriteQueueEntry>& batch, size_t dropped,
                                     unsigned long transactions) {
    std::lock_guard<std::mutex> hold(writerMutex);
    if (!batch.empty()) {
        // The first change of a batch is its oldest.
        std::chrono::duration<double, std::milli> waited =
            std::chrono::steady_clock::now() - batch.front().queuedAt;
        stats.longestWaitMs = std::max(stats.longestWaitMs, waited.count());
    }
    stats.stored += batch.size() - dropped;
    stats.transactions += transactions;
    inFlight = 0;
    // The stop waits for an empty queue on the same condition.
    writerWake.notify_all();
}

clientStateDbClass::BatchWrite clientStateDbClass::writeBatch(
    std::vector<const WriteQueueEntry*>& rows) {
    CClientNativeDbAccess& db = *writerAccess;
    for (int attempt = 0; attempt < 2 && !rows.empty();) {
        if (!db.ensureConnected())
            return BatchWrite::linkDown;
        const unsigned long link = db.connectCount();
        if (!db.beginTransaction()) {
            // BEGIN fails on a connection that is gone: open a new one.
            db.disconnect();
            ++attempt;
            continue;
        }
        std::string failedTable;
        for (const auto& table : rowsByTable(rows)) {
            for (const std::string& sql : db.rewriteVarRows(table.first, table.second)) {
                // A statement retried on a new connection ran outside this
                // transaction, whose earlier statements went with the old
                // one: the whole batch is written again.
                if (!db.execute(sql) || db.connectCount() != link) {
                    failedTable = table.first;
                    break;
                }
            }
            if (!failedTable.empty())
                break;
        }
        if (failedTable.empty() && db.commit())
            return BatchWrite::written;
        const bool tableGone = !failedTable.empty() && db.tableMissing;
        db.rollback();
        if (tableGone) {
            // The client or session went after its changes were queued:
            // nothing of it is left to write (as for a single change).
            rows.erase(std::remove_if(
                           rows.begin(), rows.end(),
                           [&](const WriteQueueEntry* row) { return row->table == failedTable; }),
                       rows.end());
            continue;
        }
        ++attempt;
    }
    if (rows.empty())
        return BatchWrite::written;
    return db.connected() ? BatchWrite::refused : BatchWrite::linkDown;
}

bool clientStateDbClass::applyEntry(const WriteQueueEntry& entry) {
    if (entry.kind == 1)
        return writerAccess->saveVar(entry.table, entry.name, entry.value) != 0;
    if (entry.kind == 2)
        return writerAccess->deleteVar(entry.table, entry.name) != 0;
    return true;
}

void clientStateDbClass::writerLoop() {
    auto pause = [this](std::unique_lock<std::mutex>& hold) {
        writerWake.wait_for(hold, std::chrono::milliseconds(waits.writerRetryMs),
                            [this] { return writerStop; });
    };
    writerAccess->connect();
    std::deque<WriteQueueEntry> batch;
    std::vector<const WriteQueueEntry*> rows;  // the batch's rows, each with its last change
    size_t next = 0;                           // the first row not yet stored
    size_t aloneUntil = 0;  // rows before this go one at a time (their transaction was refused)
    int failures = 0;       // of the row written alone
    size_t dropped = 0;
    unsigned long transactions = 0;
    for (;;) {
        if (next == rows.size()) {
            retireBatch(batch, dropped, transactions);
            if (!takeBatch(batch))
                break;
            rows = lastChangeOfEachRow(batch);
            next = aloneUntil = 0;
            failures = 0;
            dropped = 0;
            transactions = 0;
            continue;
        }
        if (next >= aloneUntil) {
            size_t count = std::min(rows.size() - next, kRowsPerTransaction);
            std::vector<const WriteQueueEntry*> slice(
                rows.begin() + static_cast<long>(next),
                rows.begin() + static_cast<long>(next + count));
            BatchWrite written = writeBatch(slice);
            if (written == BatchWrite::written) {
                next += count;
                ++transactions;
                continue;
            }
            if (written == BatchWrite::refused) {
                aloneUntil = next + count;
                continue;
            }
        } else {
            const WriteQueueEntry& row = *rows[next];
            // A closed connection is opened again by the statement, at most
            // once per reconnect interval.
            bool applied = applyEntry(row);
            if (!applied && writerAccess->connected() && ++failures >= waits.writerAttempts) {
                // The database is there but refuses this change: holding it
                // would stop every later one.
                add_module_log(
                    3, kWriterModule,
                    ("Error: dropped client variable change " + row.table + " " + row.name)
                        .c_str());
                ++dropped;
                applied = true;
            } else if (applied) {
                ++transactions;
            }
            if (applied) {
                ++next;
                failures = 0;
                continue;
            }
        }
        std::unique_lock<std::mutex> hold(writerMutex);
        pause(hold);
        if (writerStop)
            break;
    }
    std::lock_guard<std::mutex> hold(writerMutex);
    writerRunning = false;
    writerWake.notify_all();
}
