/*
 * Describes the four SOAP tags as data for the shared descriptor framework. kelSoapCall,
 * kelSoapResponse and kelSoapDecode are blocks: each compiles first and finds its end tag before
 * the slots with the spec from soapBlockEnd. Call, Param and Response also read "@" extras into a
 * repeated group through LOOP_EXTRAS. Only Response and Decode have parsers of their own, which
 * set the script's SOAP-service flag and then hand the whole parse to parseDescribedTag.
 */
#include "server/compiler/opcodes/groups.h"
#include "server/compiler/opcodes/soap_call.h"
#include "server/compiler/opcodes/soap_decode.h"
#include "server/compiler/opcodes/soap_param.h"
#include "server/compiler/opcodes/soap_response.h"
#include "server/compiler/tags/soap_tags.h"

namespace {

// findBlockEnd: each nested opening of the tag is reported and paired with
// an end tag of its own.
EndFinderSpec soapBlockEnd() {
    // Built fresh on each call and returned by value, so the three block tags never share one
    // object.
    EndFinderSpec spec;
    spec.nesting = END_NEST_REFUSE;
    spec.close = END_CLOSE_UNCHECKED;
    spec.trim = 1;
    return spec;
}

constexpr auto kCallSlots = ZARV_DESCRIBED_SLOTS(SoapCall);

constexpr auto kParamSlots = ZARV_DESCRIBED_SLOTS(SoapParam);

// Tested in this order; Debug still goes to slot 11.
constexpr auto kResponseSlots = ZARV_DESCRIBED_SLOTS(SoapResponse);

constexpr auto kDecodeSlots = ZARV_DESCRIBED_SLOTS(SoapDecode);

}  // namespace

// Same order and end finder as Response and Decode; unlike Decode it also takes the "@" extras.
const TagDescriptor soapCallTagDescriptor = describeTag("kelSoapCall", OP_SOAP_CALL, kCallSlots)
                                                .groupSlots(ExtraAttrGroup::Size)
                                                .loop(LOOP_EXTRAS)
                                                .order(COMPILE_FIRST)
                                                .endFinder(END_FINDER_BEFORE, soapBlockEnd());

// No order or end finder is set, so Param is a single tag with no body to find.
const TagDescriptor soapParamTagDescriptor = describeTag("kelSoapParam", OP_SOAP_PARAM, kParamSlots)
                                                 .groupSlots(ExtraAttrGroup::Size)
                                                 .loop(LOOP_EXTRAS);

const TagDescriptor soapResponseTagDescriptor =
    describeTag("kelSoapResponse", OP_SOAP_RESPONSE, kResponseSlots)
        .groupSlots(ExtraAttrGroup::Size)
        .loop(LOOP_EXTRAS)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BEFORE, soapBlockEnd());

// No groupSlots and no LOOP_EXTRAS, so Decode keeps only its fixed described slots.
const TagDescriptor soapDecodeTagDescriptor =
    describeTag("kelSoapDecode", OP_SOAP_DECODE, kDecodeSlots)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BEFORE, soapBlockEnd());

// The result of parseDescribedTag is passed on unchanged, so the flag stays set even when the tag
// then stops the compile.
int parseSoapResponseTag(TagParse& parse) {
    parse.context.isSoapService = 1;  // before anything is read: a faulty tag marks the script too
    return parseDescribedTag(parse, soapResponseTagDescriptor);
}

// Same pattern as Response: the flag comes first, then the descriptor does all the reading and
// emitting.
int parseSoapDecodeTag(TagParse& parse) {
    parse.context.isSoapService = 1;
    return parseDescribedTag(parse, soapDecodeTagDescriptor);
}
