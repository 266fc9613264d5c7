/*
 * Describes the HTTP tags: kelhttp, a block whose finder is of the END_FINDER_BEFORE kind, and the
 * single tags kelhttpparam and kelSessionparam. All three drop an ending value and pass 1 to
 * requiredBeforeAlloc. Only kelhttp is marked COMPILE_FIRST and has an end finder, which
 * findHttpEnd runs on the parse named kelhttp.
 */
#include "server/compiler/opcodes/http.h"
#include "server/compiler/opcodes/http_param.h"
#include "server/compiler/opcodes/session_param.h"
#include "server/compiler/tags/http_tags.h"

namespace {

// The end tag is matched by the fixed word kelhttp. Nesting is refused under the name KelHttp
// instead of counted. reexamine is 0 and reexamineClose 1, the reverse of the form tags' finder.
EndFinderSpec httpEnd() {
    EndFinderSpec spec;
    spec.names = "kelhttp";  // the word itself, whatever the start tag's spelling
    spec.nesting = END_NEST_REFUSE;
    spec.nestedName = "KelHttp";
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

constexpr auto kHttpSlots = ZARV_DESCRIBED_SLOTS(Http);

constexpr auto kHttpParamSlots = ZARV_DESCRIBED_SLOTS(HttpParam);

constexpr auto kSessionParamSlots = ZARV_DESCRIBED_SLOTS(SessionParam);

}  // namespace

const TagDescriptor httpTagDescriptor = describeTag("kelhttp", OP_HTTP, kHttpSlots)
                                            .endingValue(ENDING_VALUE_DROPPED)
                                            .requiredBeforeAlloc(1)
                                            .order(COMPILE_FIRST)
                                            .endFinder(END_FINDER_BEFORE, httpEnd());

const TagDescriptor httpParamTagDescriptor =
    describeTag("kelhttpparam", OP_HTTP_PARAM, kHttpParamSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

const TagDescriptor sessionParamTagDescriptor =
    describeTag("kelSessionparam", OP_SESSION_PARAM, kSessionParamSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

int findHttpEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelhttp"), httpTagDescriptor.endFinder, endPosition);
}
