#pragma once
// The exchange on one connection of the mail trigger port.

// 1 once the first packet was read, 0 when it could not be read.
int serveMailTrigger(int socket);
