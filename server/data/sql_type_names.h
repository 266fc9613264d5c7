// The SQL type names a stored procedure's parameters give (SqlType="SQL_INTEGER"
// ...) and their ODBC codes, SQL_MONEY among them with a code of its own.
#pragma once

// The code of SQL_MONEY, which ODBC does not name; it binds as SQL_DECIMAL.
constexpr int kSqlMoney = -101;

// Fills the SQL type name table (start-up; later calls change nothing).
void initSqlTypeNames();
// The ODBC code of a type name (any case); false when the table has none.
bool sqlTypeCodeOf(const char* name, int& code);
