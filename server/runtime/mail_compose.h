// Composing outgoing mail for a request: the message being composed is the
// request object's currentMail; a message started while another is being
// composed pushes that one on outerMails until it is committed. A kelmail
// tag's builder belongs to its loop record; one made by startMailMessage
// belongs to nobody but the request and is deleted by its commit.
#pragma once

class CScriptContext;
class cgiClass;
class OutgoingMail;
class vxstring;
struct Instruction;
struct PrintLoopState;

// Creates a message with the given headers ("html" body when `html` is set,
// else "text") and makes it current; 1, or 0 when none can be made.
int startMailMessage(CScriptContext* context, cgiClass* request, const char* sender, const char* to,
                     const char* cc, const char* replyTo, const char* subject, int html,
                     const char* charset, const char* ignored);
// Appends to the current message's body; 0 when there is none.
int appendMailBody(CScriptContext* context, cgiClass* request, const char* text);
// Commits the current message, deletes its builder and makes the outer one
// current again; a failed commit raises 10230 with the builder's error text.
// With no current message it only makes the outer one current: 1.
int commitMailMessage(CScriptContext* context, cgiClass* request);
// Drops the current message without sending it; the outer one becomes current.
void discardMailMessage(CScriptContext* context, cgiClass* request);

// Makes a builder current, stacking the previous one.
void pushCurrentMail(CScriptContext* context, cgiClass* request, OutgoingMail* builder);
// A kelmail message: the record's builder takes the tag's attributes and
// becomes current. 1, or 0 when an attribute fails.
int startLoopMail(CScriptContext* context, PrintLoopState* record, Instruction* mailSlots);
int applyMailAttributes(CScriptContext* context, PrintLoopState* record, Instruction* mailSlots);
// As commitMailMessage for a kelmail message, whose builder its record keeps.
int commitLoopMail(CScriptContext* context, cgiClass* request);
// A kelmail left by an exception: its builder stops being current or stacked.
void forgetLoopMail(cgiClass* request, OutgoingMail* builder);

// The remove flag of a file sent with a message: a file the script may only
// read is sent and kept, so the flag needs the right to write it as well.
// The check raises nothing.
int removeFlagAllowed(CScriptContext* context, const vxstring& path, const char* password,
                      int flag);
