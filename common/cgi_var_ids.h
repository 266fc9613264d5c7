#pragma once

// The numeric ids under which front ends send CGI variables to zarvsvr, and
// the platform codes of their version packet. Both sides of the front-end
// protocol use this one table, so a variable always arrives under the name
// it was sent for.

// The name stored for a CGI variable id, or null for an id that is accepted
// and dropped. Ids -70 to -80 give the names of 70 to 80. Id 12 is stored
// under two names: this gives "REFERER"; cgiVarSecondName gives the other.
const char* cgiVarNameForId(long id);

// The second name an id is stored under ("HTTP_REFERER" for 12), or null.
const char* cgiVarSecondName(long id);

// The positive id a front end sends for a variable name (compared with regard
// to case, as CGI environment names are), or 0 when the name has no id.
int cgiVarIdForName(const char* name);

// One row of the table, for front ends that walk every known variable.
struct CgiVarIdEntry {
    int id;
    const char* name;
};

// Every positive id with its name, in id order; count in *count.
const CgiVarIdEntry* cgiVarIdTable(int* count);

// The platform codes of the "__VERSION:<compile number>,<platform>" packet.
enum FrontEndPlatformCode {
    PLATFORM_WIN95 = 0,
    PLATFORM_NT = 1,
    PLATFORM_LINUX = 2,
    PLATFORM_SOLARIS = 3,
    PLATFORM_IRIX = 4,
    PLATFORM_FREEBSD = 5,
    PLATFORM_AIX = 6
};

// The platform name of a code; "NT" for any code outside 0 to 6.
const char* frontEndPlatformName(long code);
