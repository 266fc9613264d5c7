// The serving side of a remote call: a request whose content type begins
// with "text/zarvrpc" runs the one subroutine its body names, from the
// script it names, with the parameters the body carries, and is answered
// with the by-reference parameters that changed (the whole HTTP response;
// the page writes nothing). Only the peers [Admin] RemoteCallPeers admits
// are served; with a process flag the subroutine runs on a thread of its
// own, at most [Admin] ThreadPoolNumber such calls at once.
#pragma once

class CScriptContext;
class CachedScriptRef;
class RemoteCallReader;
struct ExprNode;
struct ParamMap;

// Entry from the page runner, after the global scripts ran. Throws
// CRemoteCallDone once the reply is written; 0 after an error was raised
// (12080 when nothing else was shown).
int serveRemoteCall(CScriptContext* context, CachedScriptRef& script);

// Decodes the body, binds, runs and replies. 0 when the call failed.
int runRemoteCall(CScriptContext* context);

// Binds the received parameters to the definition's (`definitionSlots` from
// its count slot on, `definitionSlotCount` slots). With `copyValues` (a run
// on another thread) a by-reference parameter is bound by value to a copy
// of what was received. False when they do not fit (a count mismatch is
// logged and raised as 19001; other misfits raise nothing).
bool bindRemoteParams(CScriptContext* context, const char* name, ParamMap* params,
                      RemoteCallReader& reader, ExprNode** definitionSlots, int definitionSlotCount,
                      bool copyValues);

// Writes the reply and throws CRemoteCallDone; false only when a reply
// segment cannot be built.
bool writeRemoteReply(CScriptContext* context, RemoteCallReader& reader);

// Asynchronous remote calls running now (tests).
int runningAsyncRemoteCalls();
