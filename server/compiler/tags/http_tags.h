// The HTTP request tags.
//
//   kelhttp (OP_HTTP 84), a block: URL (required), User, Password, MimeType,
//   Method ("GET"), Proxy, ProxyUser, ProxyPassword, FromFile, FromPassword,
//   ToFile, ToPassword, Ret, Secure (0), CertificateFile, PrivateKeyFile,
//   VerifyServer, Response (the variable KELHTTP). Its end is found by
//   findHttpEnd, which refuses a kelhttp inside the body; the slots compile
//   before the instruction is appended.
//   kelhttpparam (OP_HTTP_PARAM 85): Name (required), Type ("URL"), Value.
//   kelSessionparam (OP_SESSION_PARAM 86): Name (required), PassBy ("url").
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// From behind the start tag to the matching end tag: 1 with endPosition at
// its "<" (moved back over the indentation), 0 when the text ends first.
int findHttpEnd(const TagParse& parse, int& endPosition);
