// What a mailbox object (a POP3 or IMAP mail query) keeps of its session
// with the mail server and of its last retrieval's settings. The record set
// holds one; the mail-box clients read and change it under the object's
// writer lock.
#pragma once

#include <string>
#include <vector>

class CZarvObject;

struct MailboxSession {
    int socket = -1;  // -1 while no connection is open
    // Ends the open connection of the listing that holds this session when
    // the listing goes without closing it (POP3: QUIT; IMAP: CLOSE and
    // LOGOUT), and closes its socket. Set by the mail client that opened the
    // connection (server/net/), so the object never calls up into it; null
    // until a connection was opened.
    void (*endConnection)(CZarvObject* listing) = nullptr;
    int keepOpen = 1;           // 0: every operation ends its connection again
    unsigned tagCounter = 1;    // IMAP: the next command tag's number (never reset)
    std::string receiveBuffer;  // bytes received and not yet consumed
    // IMAP deletions to undo at a reset: n is one message, -n the range 1:n.
    std::vector<int> deletedList;
    std::string folder;  // IMAP folder; empty selects "inbox"

    // The settings of the last retrieval.
    std::string messageList;  // empty: every message
    bool hasAttachmentDir = false;
    std::string attachmentDir;
    std::string attachmentPassword;
    int lines = -1;  // below 0: whole messages; 0: heads only
    int countOnly = 0;
};
