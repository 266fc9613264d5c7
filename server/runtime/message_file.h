#pragma once

// The message file "zarvmsg.conf", kept open between error pages. The page
// that reports a shortage of descriptors (10260) needs the file's texts at
// the moment no file can be opened, so the file is opened once (at start-up,
// or by the first error page) and its bytes are read again through that
// descriptor at each lookup: an edit made in place is seen at once. A stat
// of the path, which needs no descriptor, tells when the file has been
// replaced or removed; only then is it opened anew, and while that fails for
// want of descriptors the file kept answers.

#include <string>

#include "common/vxstring.h"

// Opens the message file ahead of the first error page; nothing when it
// cannot be opened (the first lookup tries again).
void openMessageFile(const std::string& path);

// The value of `key` in the message file's [ErrorMsg] section, cut to
// `limit` characters. False for an absent or empty key, or when the file
// can be neither read nor kept.
bool readMessageFileKey(const std::string& path, const char* key, int limit, vxstring& out);
