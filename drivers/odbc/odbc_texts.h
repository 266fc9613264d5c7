// The texts zarv_odbc builds and reads without the driver manager: the
// connection string of Connect and the lost-link test of an ODBC error.
// Kept apart so that tests check them without a database.
#pragma once

#include <strings.h>

#include <cstring>
#include <string>

namespace zarv_odbc {

// A value as ODBC's connection-string grammar wants it: plain when it holds
// none of ";{}=", else in braces with "}" doubled, so that a password such
// as "a;b" cannot end its attribute early and add another.
inline std::string quotedValue(const char* value) {
    std::string text = value != nullptr ? value : "";
    if (text.find_first_of(";{}=") == std::string::npos)
        return text;
    std::string quoted = "{";
    for (char c : text) {
        quoted += c;
        if (c == '}')
            quoted += '}';
    }
    return quoted + "}";
}

struct ConnectPlan {
    std::string text;           // for SQLDriverConnect; never logged
    bool loginTimeout = false;  // set SQL_LOGIN_TIMEOUT to 60 first
};

// "DSN=d;UID=u;PWD=p;" and "Database=x" when a database is given; without a
// database the connection gets the login time-out.
inline ConnectPlan connectPlan(const char* dsn, const char* user, const char* password,
                               const char* database) {
    ConnectPlan plan;
    bool hasDatabase = database != nullptr && *database != '\0';
    plan.loginTimeout = !hasDatabase;
    plan.text = "DSN=" + quotedValue(dsn) + ";UID=" + quotedValue(user) +
                ";PWD=" + quotedValue(password) + ";";
    if (hasDatabase)
        plan.text += "Database=" + quotedValue(database);
    return plan;
}

// Whether an error says the link to the database was lost, which is worth
// one reconnect: SQLSTATE "08S01", or "S1000"/"01000" with "network" or
// "connection" in the message (the states compared without regard to case,
// the words with).
inline bool isLostLink(const char* sqlState, const char* message) {
    if (sqlState == nullptr)
        return false;
    if (strcasecmp(sqlState, "08S01") == 0)
        return true;
    if (strcasecmp(sqlState, "S1000") != 0 && strcasecmp(sqlState, "01000") != 0)
        return false;
    return message != nullptr && (std::strstr(message, "network") != nullptr ||
                                  std::strstr(message, "connection") != nullptr);
}

}  // namespace zarv_odbc
