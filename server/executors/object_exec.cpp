/*
 * Creates Java objects in script variables for kelobject. execKelObject evaluates every slot
 * first, so an evaluation error stops it before the type is checked. It then refuses COM and
 * CORBA, raises an error when no Java VM runs, and hands the ProgID value to
 * createJavaObjectVariable, which stores an object built by newJavaObject through
 * createObjectVariable.
 */
#include "server/executors/object_exec.h"

#include <strings.h>

#include "server/compiler/opcodes/object.h"
#include "server/core/base/script_value.h"
#include "server/objects/java_objects.h"
#include "server/objects/java_startup.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/script_errors.h"
#include "server/executors/struct_exec.h"

using exec_slots::slotOf;
using exec_slots::slotText;

int createJavaObjectVariable(CScriptContext* context, const CScriptValue& className,
                             ExprNode* target) {
    // The class name becomes text once, before the factory runs; the factory reads it by
    // reference.
    vxstring name = className.asString();
    // The factory ignores the variable name createObjectVariable offers and builds the object from
    // the class name alone.
    CObjectRef made = createObjectVariable(context, target, [&](CZarvObject* owner, const char*) {
        return newJavaObject(owner, name);
    });
    return made.get() != nullptr ? 1 : 0;
}

int execKelObject(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring type, locale, serverContext;
    CScriptValue progId;
    // ProgID is evaluated only when its slot exists; without it a default-constructed value is
    // passed on as the class name.
    ExprNode* progIdSlot = slotOf(instruction, ObjectSlot::ProgId);
    if (!slotText(context, instruction, ObjectSlot::Type, type) ||
        (progIdSlot != nullptr && !evaluateExpression(context, progIdSlot, progId)) ||
        !slotText(context, instruction, ObjectSlot::Locale, locale) ||
        !slotText(context, instruction, ObjectSlot::Context, serverContext))
        return 0;
    // Locale and Context are evaluated and have no further use.
    if (strcasecmp(type, "COM") == 0 || strcasecmp(type, "CORBA") == 0)
        return 0;
    if (!javaVmRunning()) {
        vxstring why("Java VM is not available: ");
        why += javaVmUnavailableReason().c_str();
        // The error text joins a fixed prefix with the reason javaVmUnavailableReason reports.
        raiseScriptError(context, ErrorCode::NATIVE_LIBRARY_LOAD, context->output, why, 0);
        return 0;
    }
    return createJavaObjectVariable(context, progId, slotOf(instruction, ObjectSlot::As));
}
