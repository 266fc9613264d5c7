// The session check that runs before a page: whether the client variables
// must be read again because the request's session id was not made here.
#pragma once

class CScriptContext;

// Before the page: with [LoadBalance] Enable set, the client variables are
// re-read at the first registration unless the request's ZVSESSIONID was
// made by this server.
void checkSessionId(CScriptContext* context);

// 1 when the id has at least 22 characters and begins with this server's
// eight-character identity.
int isValidSessionId(CScriptContext* context, const char* sessionId);
