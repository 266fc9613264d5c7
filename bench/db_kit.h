#pragma once
// What the database benches share: a datasource on one of our driver
// libraries, the rows per second of one query through the data layer, and
// the tests' PostgreSQL cluster set up (and removed again) when no ctest run
// left one in the build tree.

#include <chrono>
#include <string>

struct DataSource;

namespace zarvbench {

double seconds(std::chrono::steady_clock::time_point since);

// Ten text cells of a select list, made from a row number `g`:
// 'r'||g||'c1', ..., 'r'||g||'c10'.
std::string tenTextCells();

// A driver-library datasource of that name on build/lib/<driver>.so.
DataSource* addDataSource(const std::string& name, const std::string& driver);

// The rows one query of `sql` on the datasource returns (leased, run and
// released as a page's query is), or -1 when it fails; *queryTime, when
// given, is the time runQuery took.
int queryRowCount(const char* dataSource, const char* sql, double* queryTime = nullptr);

// Rows per second of one query of `sql` on the datasource, best of three
// runs; 0 when it fails or returns no rows.
double rowsPerSecond(const char* dataSource, const char* sql);

// Sets up the test cluster where zarvtest::pgServer looks for it, unless a
// ctest run left one; true when this program made it (and so removes it
// with removeTestCluster).
bool setUpTestCluster();
void removeTestCluster();

}  // namespace zarvbench
