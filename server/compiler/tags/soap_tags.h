// The SOAP tags, compile side.
//
//   OP_SOAP_CALL 97 (block): Method, URL, SoapAction, MethodURI, SMXP (bare
//   0), User, Password, Secure (bare 0), CertificateFile, PrivateKeyFile,
//   VerifyServer, Debug (bare 0), Response and SentMessage (read unquoted,
//   compiled as names), Timeout (signed); then the count of "@" extra
//   attributes and their (name, value) pairs. The end tag is found first
//   (a nested kelSoapCall is reported), then the slots, then the
//   instruction.
//   OP_SOAP_PARAM 98: Name (required), Value, Type, the extras; emitted
//   before its slots.
//   OP_SOAP_RESPONSE 99 (block): tested as Method, MethodURI, SMXP, Debug,
//   Header, Body, Fault, Faultcode, Faultstring, Faultactor, Detail,
//   SentMessage, though Debug takes slot 11; SentMessage is compiled as a
//   value (the run time assigns to the variable it names) and reports as
//   RespondedEnvelope; then the extras.
//   OP_SOAP_DECODE 100 (block): Content, MethodName, Schema, Password, As
//   and Status (signed, quotes kept, compiled as names); "@" is an unknown
//   token there.
// The Response and Decode parsers mark the script a SOAP service as soon as
// they are entered, whatever follows.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int parseSoapResponseTag(TagParse& parse);
int parseSoapDecodeTag(TagParse& parse);
