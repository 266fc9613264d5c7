#include "server/compiler/tags/soap_tags.h"

namespace {

// findBlockEnd: each nested opening of the tag is reported and paired with
// an end tag of its own.
EndFinderSpec soapBlockEnd() {
    EndFinderSpec spec;
    spec.nesting = END_NEST_REFUSE;
    spec.close = END_CLOSE_UNCHECKED;
    spec.trim = 1;
    return spec;
}

// The count of the extra attributes: written by the partner, never empty;
// a count that does not compile stops the tag without a message.
SlotDescriptor countSlot(int index) {
    return {index,       DEFAULT_NONE, nullptr,     COMPILE_LITERAL,
            WHEN_ALWAYS, nullptr,      REQUIRED_NO, FAIL_SILENT_STOP};
}

const AttrDescriptor kCallAttributes[] = {
    {"Method", SoapCallSlot::Method, READ_VALUE, nullptr},
    {"URL", SoapCallSlot::Url, READ_VALUE, nullptr},
    {"SoapAction", SoapCallSlot::SoapAction, READ_VALUE, nullptr},
    {"MethodURI", SoapCallSlot::MethodUri, READ_VALUE, nullptr},
    {"SMXP", SoapCallSlot::Smxp, READ_VALUE, nullptr},
    {"User", SoapCallSlot::User, READ_VALUE, nullptr},
    {"Password", SoapCallSlot::Password, READ_VALUE, nullptr},
    {"Secure", SoapCallSlot::Secure, READ_VALUE, nullptr},
    {"CertificateFile", SoapCallSlot::CertificateFile, READ_VALUE, nullptr},
    {"PrivateKeyFile", SoapCallSlot::PrivateKeyFile, READ_VALUE, nullptr},
    {"VerifyServer", SoapCallSlot::VerifyServer, READ_VALUE, nullptr},
    {"Debug", SoapCallSlot::Debug, READ_VALUE, nullptr},
    {"Response", SoapCallSlot::Response, READ_UNQUOTED_SIGNED, nullptr},
    {"SentMessage", SoapCallSlot::SentMessage, READ_UNQUOTED_SIGNED, nullptr},
    {"Timeout", SoapCallSlot::Timeout, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kCallSlots[SoapCallSlot::FixedCount] = {
    slot(SoapCallSlot::Method, COMPILE_VALUE, "Method"),
    slot(SoapCallSlot::Url, COMPILE_VALUE, "URL"),
    slot(SoapCallSlot::SoapAction, COMPILE_VALUE, "SoapAction"),
    slot(SoapCallSlot::MethodUri, COMPILE_VALUE, "MethodURI"),
    slot(SoapCallSlot::Smxp, COMPILE_VALUE, "SMXP", DEFAULT_BARE, "0"),
    slot(SoapCallSlot::User, COMPILE_VALUE, "User"),
    slot(SoapCallSlot::Password, COMPILE_VALUE, "Password"),
    slot(SoapCallSlot::Secure, COMPILE_VALUE, "Secure", DEFAULT_BARE, "0"),
    slot(SoapCallSlot::CertificateFile, COMPILE_VALUE, "CertificateFile"),
    slot(SoapCallSlot::PrivateKeyFile, COMPILE_VALUE, "PrivateKeyFile"),
    slot(SoapCallSlot::VerifyServer, COMPILE_VALUE, "VerifyServer"),
    slot(SoapCallSlot::Debug, COMPILE_VALUE, "Debug", DEFAULT_BARE, "0"),
    slot(SoapCallSlot::Response, COMPILE_NAME, "Response"),
    slot(SoapCallSlot::SentMessage, COMPILE_NAME, "SentMessage"),
    slot(SoapCallSlot::Timeout, COMPILE_VALUE, "Timeout"),
    countSlot(SoapCallSlot::ExtraCount),
};

const AttrDescriptor kParamAttributes[] = {
    {"Name", SoapParamSlot::Name, READ_VALUE, nullptr},
    {"Value", SoapParamSlot::Value, READ_VALUE, nullptr},
    {"Type", SoapParamSlot::Type, READ_VALUE, nullptr},
};
const SlotDescriptor kParamSlots[SoapParamSlot::FixedCount] = {
    slot(SoapParamSlot::Name, COMPILE_VALUE, "Name", DEFAULT_NONE, nullptr, REQUIRED_PARAMETER),
    slot(SoapParamSlot::Value, COMPILE_VALUE, "Value"),
    slot(SoapParamSlot::Type, COMPILE_VALUE, "Type"),
    countSlot(SoapParamSlot::ExtraCount),
};

// Tested in this order; Debug still goes to slot 11.
const AttrDescriptor kResponseAttributes[] = {
    {"Method", SoapResponseSlot::Method, READ_VALUE, nullptr},
    {"MethodURI", SoapResponseSlot::MethodUri, READ_VALUE, nullptr},
    {"SMXP", SoapResponseSlot::Smxp, READ_VALUE, nullptr},
    {"Debug", SoapResponseSlot::Debug, READ_VALUE, nullptr},
    {"Header", SoapResponseSlot::Header, READ_VALUE, nullptr},
    {"Body", SoapResponseSlot::Body, READ_VALUE, nullptr},
    {"Fault", SoapResponseSlot::Fault, READ_VALUE, nullptr},
    {"Faultcode", SoapResponseSlot::FaultCode, READ_VALUE, nullptr},
    {"Faultstring", SoapResponseSlot::FaultString, READ_VALUE, nullptr},
    {"Faultactor", SoapResponseSlot::FaultActor, READ_VALUE, nullptr},
    {"Detail", SoapResponseSlot::Detail, READ_VALUE, nullptr},
    {"SentMessage", SoapResponseSlot::SentMessage, READ_VALUE, nullptr},
};
const SlotDescriptor kResponseSlots[SoapResponseSlot::FixedCount] = {
    slot(SoapResponseSlot::Method, COMPILE_VALUE, "Method"),
    slot(SoapResponseSlot::MethodUri, COMPILE_VALUE, "MethodURI"),
    slot(SoapResponseSlot::Smxp, COMPILE_VALUE, "SMXP", DEFAULT_BARE, "0"),
    slot(SoapResponseSlot::Header, COMPILE_VALUE, "Header"),
    slot(SoapResponseSlot::Body, COMPILE_VALUE, "Body"),
    slot(SoapResponseSlot::Fault, COMPILE_VALUE, "fault", DEFAULT_BARE, "0"),
    slot(SoapResponseSlot::FaultCode, COMPILE_VALUE, "faultcode"),
    slot(SoapResponseSlot::FaultString, COMPILE_VALUE, "faultstring"),
    slot(SoapResponseSlot::FaultActor, COMPILE_VALUE, "faultactor"),
    slot(SoapResponseSlot::Detail, COMPILE_VALUE, "detail"),
    slot(SoapResponseSlot::SentMessage, COMPILE_VALUE, "RespondedEnvelope"),
    slot(SoapResponseSlot::Debug, COMPILE_VALUE, "Debug", DEFAULT_BARE, "0"),
    countSlot(SoapResponseSlot::ExtraCount),
};

const AttrDescriptor kDecodeAttributes[] = {
    {"Content", SoapDecodeSlot::Content, READ_VALUE, nullptr},
    {"MethodName", SoapDecodeSlot::MethodName, READ_VALUE, nullptr},
    {"Schema", SoapDecodeSlot::Schema, READ_VALUE, nullptr},
    {"Password", SoapDecodeSlot::Password, READ_VALUE, nullptr},
    {"As", SoapDecodeSlot::As, READ_SIGNED_VALUE, nullptr},
    {"Status", SoapDecodeSlot::Status, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kDecodeSlots[SoapDecodeSlot::FixedCount] = {
    slot(SoapDecodeSlot::Content, COMPILE_VALUE, "Content"),
    slot(SoapDecodeSlot::MethodName, COMPILE_VALUE, "MethodName"),
    slot(SoapDecodeSlot::Schema, COMPILE_VALUE, "Schema"),
    slot(SoapDecodeSlot::Password, COMPILE_VALUE, "Password"),
    slot(SoapDecodeSlot::As, COMPILE_NAME, "As"),
    slot(SoapDecodeSlot::Status, COMPILE_NAME, "Status"),
};

}  // namespace

const TagDescriptor soapCallTagDescriptor = describeTag("kelSoapCall", OP_SOAP_CALL)
                                                .attributes(kCallAttributes)
                                                .slots(kCallSlots)
                                                .groupSlots(ExtraAttrGroup::Size)
                                                .loop(LOOP_EXTRAS)
                                                .order(COMPILE_FIRST)
                                                .endFinder(END_FINDER_BEFORE, soapBlockEnd());

const TagDescriptor soapParamTagDescriptor = describeTag("kelSoapParam", OP_SOAP_PARAM)
                                                 .attributes(kParamAttributes)
                                                 .slots(kParamSlots)
                                                 .groupSlots(ExtraAttrGroup::Size)
                                                 .loop(LOOP_EXTRAS);

const TagDescriptor soapResponseTagDescriptor = describeTag("kelSoapResponse", OP_SOAP_RESPONSE)
                                                    .attributes(kResponseAttributes)
                                                    .slots(kResponseSlots)
                                                    .groupSlots(ExtraAttrGroup::Size)
                                                    .loop(LOOP_EXTRAS)
                                                    .order(COMPILE_FIRST)
                                                    .endFinder(END_FINDER_BEFORE, soapBlockEnd());

const TagDescriptor soapDecodeTagDescriptor = describeTag("kelSoapDecode", OP_SOAP_DECODE)
                                                  .attributes(kDecodeAttributes)
                                                  .slots(kDecodeSlots)
                                                  .order(COMPILE_FIRST)
                                                  .endFinder(END_FINDER_BEFORE, soapBlockEnd());

int parseSoapResponseTag(TagParse& parse) {
    parse.context.isSoapService = 1;  // before anything is read: a faulty tag marks the script too
    return parseDescribedTag(parse, soapResponseTagDescriptor);
}

int parseSoapDecodeTag(TagParse& parse) {
    parse.context.isSoapService = 1;
    return parseDescribedTag(parse, soapDecodeTagDescriptor);
}
