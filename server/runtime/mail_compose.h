// Composing outgoing mail for a request: the message being composed is the
// request object's currentMail; a message started while another is being
// composed pushes that one on outerMails until it is committed.
#pragma once

class CScriptContext;
class cgiClass;

// Creates a message with the given headers ("html" body when `html` is set,
// else "text") and makes it current; 1, or 0 when none can be made.
int startMailMessage(CScriptContext* context, cgiClass* request, const char* sender,
                     const char* to, const char* cc, const char* replyTo, const char* subject,
                     int html, const char* charset, const char* ignored);
// Appends to the current message's body; 0 when there is none or it fails.
int appendMailBody(CScriptContext* context, cgiClass* request, const char* text);
// Hands the current message to the mail queue and makes the outer one current
// again; a failed commit raises 10230 with the builder's error text.
int commitMailMessage(CScriptContext* context, cgiClass* request);
// Drops the current message without sending it; the outer one becomes current.
void discardMailMessage(CScriptContext* context, cgiClass* request);
