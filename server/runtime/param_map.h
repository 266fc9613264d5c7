// The parameters a caller hands to the template, subroutine or custom tag it
// calls. The callee reads them as PARAM.name through its caller.
#pragma once

#include <strings.h>

#include <map>

#include "common/vxstring.h"
#include "server/core/base/script_value.h"

struct ExprNode;

// Parameter names are compared without regard to case.
struct ParamNameLess {
    bool operator()(const vxstring& a, const vxstring& b) const {
        return strcasecmp(a.GetBufferPtr() ? a.GetBufferPtr() : "",
                          b.GetBufferPtr() ? b.GetBufferPtr() : "") < 0;
    }
};

// The caller's variable a by-reference parameter designates. The node is the
// variable reference written at the call; when the binder had to build it
// (ownsNode set) the record frees it.
struct ParamReference {
    ExprNode* node = nullptr;
    bool ownsNode = false;

    ParamReference() = default;
    ParamReference(ExprNode* n, bool owns) : node(n), ownsNode(owns) {}
    ~ParamReference();
    ParamReference(const ParamReference&) = delete;
    ParamReference& operator=(const ParamReference&) = delete;
};

struct ParamMap {
    // By value: one value, or the elements of an array copied one by one.
    std::map<vxstring, ValueArray, ParamNameLess> byValue;
    // By reference: the record that names the caller's variable.
    std::map<vxstring, ParamReference*, ParamNameLess> byReference;

    ParamMap() = default;
    ~ParamMap();
    ParamMap(const ParamMap&) = delete;
    ParamMap& operator=(const ParamMap&) = delete;

    // Binds `name` by reference; a former binding of the name is freed.
    void bindReference(const char* name, ExprNode* node, bool ownsNode);
    // The binding of `name`, or null.
    ParamReference* findReference(const char* name) const;
};
