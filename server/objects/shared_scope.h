// The process-wide scope of shared variables and the only ways in: every
// wrapper holds SharedScopeLock for its whole call, as a reader to read and as
// a writer to change. Index expressions of the reference are evaluated before
// the lock is taken (they may read shared variables themselves, and the lock is
// not re-entrant); the walk under the lock uses their results only.
//
// A reference without a parent path works on the scope's member directly,
// otherwise the path operation of the structure runs from the scope.
#pragma once

#include "server/objects/attr_object.h"

// "Global": shared, with a member-name list, holding one reference of its own
// from the start so that no holder's release ever deletes it. Never destroyed:
// detached threads may still reach it while the process exits.
extern CZarvAttrObject& GlobalScope;

// Reads the variable or element into out (a copy that shares no text buffer).
bool sharedGetVariable(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref, int index,
                       CScriptValue& out);
// Stores a copy of the value that shares no text buffer with the request;
// objects it holds become shared.
bool sharedSetVariable(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref,
                       const CScriptValue& value, int index);
// The element count of the variable (0 when absent or when an index of the
// reference cannot be evaluated); reader.
int sharedArrayLength(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref);
// Runs the array engine (array_engine.h) on the variable's stored array:
// reader for the functions that only read (ArrayMax, ArrayMin, ArraySum,
// ArrayAvg, ArrayToList), writer for every other id. ArraySort is a writer:
// it sorts and writes the sorted array back inside the one locked call. The
// values the call adds enter the scope as copies that share no text buffer
// with the request, and what the call hands back (the joined text) shares
// none with the scope. False when the variable is absent, an index cannot be
// evaluated, or the engine fails.
bool sharedArrayFunction(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref,
                         ArrayCall& call, double& result);
// Removes the variable; an absent one counts as removed.
bool sharedDeleteVariable(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref);
// Stores the object under the reference, creating intermediate structures.
bool lockedStoreObject(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref,
                       CZarvObject* object);
// The object the path leads to, held by out so that it outlives the lock.
bool lockedResolveObject(CScriptContext* context, CZarvAttrObject& scope, VarPathPart* path,
                         CObjectRef& out);
