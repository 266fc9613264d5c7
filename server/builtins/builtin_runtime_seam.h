// What the built-in functions need of the script runtime, in one place: the
// fields of the ERROR structure, numbered script errors and the trace-log id
// of the request. The built-ins call only these, so a change in how the
// runtime offers them touches this file alone.
#pragma once

class CScriptContext;

// Sets ERROR.<field> to `fieldText` (when `field` is given) and raises the
// numbered error `code` for the context's request. Returns 0, the value a
// failing built-in hands back. A null context raises nothing.
int raiseBuiltinError(CScriptContext* context, const char* code, const char* field,
                      const char* fieldText);

// Sets ERROR.<field> to `text` without raising anything: for built-ins
// whose failure is reported in the ERROR structure while the call itself
// succeeds. A null context sets nothing.
void setBuiltinErrorField(CScriptContext* context, const char* field, const char* text);

// The id under which the request's trace lines go to add_log_file.
int builtinTraceId(CScriptContext* context);
