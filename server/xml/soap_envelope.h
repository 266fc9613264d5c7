// Reading a received SOAP request envelope (the writers are in
// soap_message.h).
#pragma once

#include "server/xml/soap_message.h"

// The structural check of a parsed request envelope: one Envelope element
// holding Body, or Header and Body, whose first element child is the
// method element (returned). Names compare by local name without regard to
// case. Raises CSoapError with the reason.
CZarvXML* checkSoapEnvelope(CZarvXML* document);
