// The mail part tags at run time: KelMailText and KelMailHtml add their
// body's output to the message being composed as its text or HTML body,
// kelmailattachment attaches a file to it (mail_compose.h). Outside a
// message they do nothing.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// KelMailText (160) and KelMailHtml (161); kelmailattachment (142).
int execKelMailBody(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
int execKelMailAttachment(CScriptContext* context, Instruction* instruction, int printLoop,
                          PrintLoopState* loopState);
