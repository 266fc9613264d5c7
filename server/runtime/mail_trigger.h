#pragma once
// The exchange on one connection of the mail trigger port ([Main]
// ZarvMailPort): "_ActivateEmail", or "_SendEmail" followed by sender, To,
// Cc, Subject, two unused packets and the body. Nothing is sent back.

#include <string>

class commClass;

// 1 once the first packet was read, 0 when it could not be read. Each read
// waits at most [Admin] SocketTimeout and takes at most 64 KiB.
int serveMailTrigger(int socket);

// Reads packets 2 to 8 and queues the mail through the mail composition;
// the commit's result, 0 when a packet could not be read or the mail could
// not be made.
int receiveMailRequest(int socket, commClass& channel);

// The text without CR, LF and NUL: a header field stays one line.
std::string stripHeaderBreaks(const std::string& text);
