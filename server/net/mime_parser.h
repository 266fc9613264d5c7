// The MIME message parser of the mail-box clients: reads one message line by
// line straight from a POP3 or IMAP connection and splits it into the values
// of one mail query row (six header fields, the text body, the attachment
// list), writing the attachments into files of an attachment directory. It
// never holds the whole message; multipart structure is followed by the
// boundary lines the Content-Type headers announce. Only base64 parts are
// decoded; header values and other encodings are taken as they stand.
#pragma once

#include <cstddef>
#include <string>

class CScriptContext;

// What reading one line of a message gave.
enum class MailRead {
    Line,    // `line` holds the next line with its line end
    End,     // the message ended
    Failed,  // a time-out, a receive error or a closed connection
};

// Where the parser reads a message from. POP3 ends a message with a line
// holding a single "." and stuffs a dot before every line that starts with
// one; IMAP delivers it as a literal of a known byte count.
class MailLineSource {
public:
    virtual ~MailLineSource() = default;
    virtual MailRead readLine(std::string& line) = 0;
};

// The next line of a connection: when `buffer` (bytes received and not yet
// consumed) holds a LF, the line is the text up to and including it, removed
// from the buffer; otherwise more is received. With `limit` the line also
// ends after that many bytes (the end of an IMAP literal). 1, or 0 on a
// time-out, a receive error, the peer's close or a line over kMaxLineBytes
// (server/data/crlf_reader.h).
int readBufferedLine(int socket, std::string& buffer, std::string& line, int timeout,
                     std::size_t limit = std::string::npos);

// POP3: lines of a multi-line reply up to the "." line, dots unstuffed.
class Pop3MessageLines : public MailLineSource {
public:
    Pop3MessageLines(int socket, int timeout, std::string& buffer)
        : socket_(socket), timeout_(timeout), buffer_(buffer) {}
    MailRead readLine(std::string& line) override;

private:
    int socket_;
    int timeout_;
    std::string& buffer_;
};

// IMAP: the lines of a literal of `remaining` bytes.
class ImapLiteralLines : public MailLineSource {
public:
    ImapLiteralLines(int socket, int timeout, std::string& buffer, long remaining)
        : socket_(socket), timeout_(timeout), buffer_(buffer), remaining_(remaining) {}
    MailRead readLine(std::string& line) override;
    long remaining() const { return remaining_; }

private:
    int socket_;
    int timeout_;
    std::string& buffer_;
    long remaining_;
};

// The values of one message.
struct MailFields {
    std::string body;
    std::string date;
    std::string from;
    std::string to;
    std::string replyTo;
    std::string subject;
    std::string cc;
    std::string attachments;  // the file names written, joined by ","
};

// Parses one message from `source` into `out` (cleared first). Each of the
// six header fields is the first head line that starts with its name (any
// case), unfolded over the lines that continue it. Without `parseBody` only
// these fields are taken. With an attachment
// directory (null: none) every named part after the first, and every unnamed
// one, is written into a new file there; the directory is resolved for
// writing with `password`. 1 when the message end was reached; 0 on a read
// failure, or when the directory cannot be resolved (ERROR.FILENAME names
// it). A null context parses without attachment files.
int parseMailMessage(CScriptContext* context, MailLineSource& source, bool parseBody,
                     MailFields& out, const char* attachmentDir, const char* password);

// Decodes one base64 line (its line end and anything after the last whole
// group of four characters left out) and appends the bytes to `out`.
void decodeBase64Line(const std::string& line, std::string& out);

// Empties the context's boundary stack.
void freeBoundaryStack(CScriptContext* context);

// The file name an attachment name from a mail becomes: the part after the
// last "/" or "\", without control characters, with "_" for ",". "" when
// nothing usable is left ("", "." or "..").
std::string attachmentFileName(const std::string& name);
