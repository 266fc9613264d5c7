/*
 * Reads one mail message line by line from a line source (a POP3 reply ended by a "." line, or an
 * IMAP literal of known length) and fills a MailFields. The line readers keep a caller-owned
 * receive buffer, so bytes after the message stay there for the next reply. MimeParser first scans
 * the head, taking each of the six fields once and unfolding its continuation lines. With body
 * parsing on, it then either appends the rest to the body or walks multipart parts, keeping nested
 * boundaries on a stack that the context shares. A one-line lookahead (pending_) carries a line
 * read past a folded field back to next().
 */
#include "server/net/mime_parser.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "server/core/base/file_utils.h"
#include "server/core/net_routines.h"
#include "server/data/crlf_reader.h"
#include "server/net/pop3_client.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

// ---------------------------------------------------------------- line readers

int readBufferedLine(int socket, std::string& buffer, std::string& line, int timeout,
                     std::size_t limit) {
    // Each receive takes at most this many bytes and appends them to `buffer`. Bytes after the
    // returned line stay in `buffer` for the next call.
    char piece[1024];
    for (;;) {
        std::size_t lf = buffer.find('\n');
        // The LF counts only inside the limit. With limit 5 and buffer "abcdefg\n", lf is 7, so
        // this branch is skipped and the limit branch below takes "abcde". With no limit, any LF
        // qualifies.
        if (lf != std::string::npos && lf < limit) {
            line.assign(buffer, 0, lf + 1);
            buffer.erase(0, lf + 1);
            return 1;
        }
        // Only applies when a limit is given. The line then ends exactly at the limit and may have
        // no line end, so an IMAP literal is never read past its last byte.
        if (limit != std::string::npos && buffer.size() >= limit) {
            line.assign(buffer, 0, limit);
            buffer.erase(0, limit);
            return 1;
        }
        // Without this, a peer that never sends a LF would make the buffer grow without bound.
        if (buffer.size() > kMaxLineBytes)
            return 0;
        // The timeout is applied before each receive, not once for the whole line.
        if (!waitReadable(socket, timeout))
            return 0;
        ssize_t received = recv(socket, piece, sizeof piece, 0);
        // A receive cut short by a signal is retried. 0 (the peer closed) or any other error fails
        // the line.
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return 0;
        buffer.append(piece, static_cast<std::size_t>(received));
    }
}

// Receives until a LF is buffered, then takes the line with its line end. `buffer_` is the
// session's buffer, so the reply that follows the "." line is left in it.
MailRead Pop3MessageLines::readLine(std::string& line) {
    std::size_t lf;
    while ((lf = buffer_.find('\n')) == std::string::npos) {
        if (!recvUntilCrLf(socket_, buffer_, timeout_))
            return MailRead::Failed;
    }
    line.assign(buffer_, 0, lf + 1);
    buffer_.erase(0, lf + 1);
    // A lone dot ends the message and is not returned as a line.
    if (line == ".\r\n" || line == ".\n")
        return MailRead::End;
    // The server put a dot before every line that starts with one.
    if (line[0] == '.')
        line.erase(0, 1);
    return MailRead::Line;
}

// `remaining_` is passed as the limit, so no line crosses the literal's end. With 10 bytes left
// and "abc\r\ndefgh\r\n)" buffered, the calls give "abc\r\n" (5 bytes), then "defgh" (5 bytes),
// then End.
MailRead ImapLiteralLines::readLine(std::string& line) {
    if (remaining_ <= 0)
        return MailRead::End;
    if (!readBufferedLine(socket_, buffer_, line, timeout_, static_cast<std::size_t>(remaining_))) {
        return MailRead::Failed;
    }
    // Counts the bytes handed out, so End comes once the whole literal is consumed.
    remaining_ -= static_cast<long>(line.size());
    return MailRead::Line;
}

// ---------------------------------------------------------------- line rules

namespace {

// Boundary lines ("--" and the boundary) longer than this count as none.
constexpr std::size_t kMaxBoundaryLine = 1000;

bool mimeIsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isBlankOrLineEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The line that separates a head from what follows it.
bool isEmptyLine(const std::string& line) {
    return line == "\r\n" || line == "\n";
}

// A header's value: after the blanks that follow its name, up to the line end.
std::string headerFieldValue(const std::string& line, std::size_t valueStart) {
    // Worked example: for "Subject:  Hi\r\n" with valueStart 8, the blanks are skipped and the
    // result is "Hi".
    std::size_t at = valueStart;
    while (at < line.size() && mimeIsBlank(line[at]))
        ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != '\r' && line[end] != '\n')
        ++end;
    return line.substr(at, end - at);
}

// Whether the match of a parameter name at `at` (length `length`) is a
// parameter: first in the line or after ";" (blanks between), and followed
// by "=" (blanks between) or the line's end.
bool isMimeParameter(const std::string& line, std::size_t at, std::size_t length) {
    std::size_t before = at;
    // Walking back over line ends as well as blanks lets a parameter after "; \r\n\t" in a joined
    // continuation still count. For "filename=", the match of "name" has 'e' before it and is
    // rejected.
    while (before > 0 && isBlankOrLineEnd(line[before - 1]))
        --before;
    if (before > 0 && line[before - 1] != ';')
        return false;
    std::size_t after = at + length;
    while (after < line.size() && mimeIsBlank(line[after]))
        ++after;
    // So "boundary" inside "boundaryx=" is rejected, while "boundary=" and "boundary =" are
    // accepted.
    return after >= line.size() || line[after] == '=' || line[after] == '\r' || line[after] == '\n';
}

// The value of the parameter `name` in `line`: after "=" and one opening
// quote, up to a quote, ";", CR, LF or the end (also a blank with
// `endAtBlank`). False when the line holds no such parameter.
bool parameterValue(const std::string& line, const char* name, bool endAtBlank,
                    std::string& value) {
    std::size_t length = std::strlen(name);
    // Tries every case-insensitive occurrence in turn until one stands where a parameter can
    // start.
    for (std::size_t at = findNoCase(line, name); at != std::string::npos;
         at = findNoCase(line, name, at + 1)) {
        if (!isMimeParameter(line, at, length))
            continue;
        std::size_t start = at + length;
        while (start < line.size() && mimeIsBlank(line[start]))
            ++start;
        // The "=" is optional. A bare name yields whatever follows it, up to a stop character.
        if (start < line.size() && line[start] == '=')
            ++start;
        while (start < line.size() && mimeIsBlank(line[start]))
            ++start;
        if (start < line.size() && line[start] == '"')
            ++start;
        std::size_t end = start;
        // For `boundary="ab cd"; x`, the value is "ab cd" without endAtBlank and "ab" with it. The
        // closing quote is never part of the value.
        while (end < line.size() && line[end] != '"' && line[end] != ';' && line[end] != '\r' &&
               line[end] != '\n' && !(endAtBlank && mimeIsBlank(line[end]))) {
            ++end;
        }
        // Only the first occurrence that qualifies is used.
        value = line.substr(start, end - start);
        return true;
    }
    return false;
}

// Whether the last character of the line that is not a blank or line end is ";".
bool continues(const std::string& line) {
    // Trailing CR/LF and blanks are skipped first, so "type=a;\r\n" still continues.
    std::size_t end = line.size();
    while (end > 0 && isBlankOrLineEnd(line[end - 1]))
        --end;
    return end > 0 && line[end - 1] == ';';
}

// How a line stands to the current boundary.
enum class BoundaryMatch { None, Part, End };

// The line starts with `prefix` and only blanks follow before its end.
bool startsWithThenBlank(const std::string& line, const std::string& prefix) {
    // An empty prefix never matches. With endBoundary_ "--b--", "--b--  \r\n" matches, while
    // "--b--x" does not.
    if (prefix.empty() || line.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t at = prefix.size();
    while (at < line.size() && mimeIsBlank(line[at]))
        ++at;
    return at >= line.size() || line[at] == '\r' || line[at] == '\n';
}

// The order must match the `fields` array in takeHeader and the `taken_` flags, which share
// indexes with it.
const char* const kHeaderNames[6] = {"Date:", "From:", "Reply-To:", "To:", "Subject:", "Cc:"};

// One mail message, parsed from its source.
class MimeParser {
public:
    // A null password becomes "". `stack` belongs to the caller and outlives the parser.
    MimeParser(CScriptContext* context, MailLineSource& source, bool parseBody, MailFields& out,
               const char* directory, const char* password, std::vector<std::string>& stack)
        : context_(context),
          source_(source),
          parseBody_(parseBody),
          out_(out),
          directory_(directory),
          password_(password != nullptr ? password : ""),
          stack_(stack) {}
    // Any return from multipart() while a part file is open leaves its descriptor to be closed
    // here.
    ~MimeParser() { closeFile(); }

    int parse();

private:
    // kFailed and kEnded equal parse's results 0 and 1, so parse can return an Outcome directly.
    enum Outcome { kFailed = 0, kEnded = 1, kGoOn = 2 };

    MailRead next(std::string& line);
    // kGoOn when the line is no field still to take, or when its value was
    // taken; kEnded or kFailed when reading its folded lines ended there.
    Outcome takeHeader(const std::string& line, bool& taken);
    Outcome unfold(std::string& value);
    Outcome joinContinuation(std::string& line);
    bool noteBoundary(const std::string& value);
    // A Content-Type or "boundary=" line of a head; kGoOn with `announced`
    // set when it gave a new boundary.
    Outcome readTypeLine(std::string& line, bool& announced, bool& handled);
    BoundaryMatch matchBoundary(const std::string& line) const;
    int singlePart();
    int multipart();
    Outcome openPartFile();
    void writePartLine(const std::string& line);
    void closeFile();
    int drain();

    CScriptContext* context_;
    MailLineSource& source_;
    bool parseBody_;
    MailFields& out_;
    const char* directory_;
    std::string password_;
    std::vector<std::string>& stack_;

    // Each field is set by at most the first head line that carries its name.
    bool taken_[6] = {};
    // 0 while the top head is being read. 1 for the body or the first part. Raised by one for each
    // later part, at every nesting level.
    int part_ = 0;
    // "--" followed by the boundary parameter. Empty while the message has no multipart structure.
    std::string boundary_;
    std::string endBoundary_;
    // The "name" parameter of the head being read. Cleared for each part and by each Content-Type
    // line.
    std::string name_;
    bool base64_ = false;
    // -1 when no part file is open.
    int file_ = -1;
    bool ended_ = false;  // a continuation line read the message end
    // The line after a folded field, read to see that the field had ended;
    // the next to parse.
    std::string pending_;
    bool hasPending_ = false;
};

MailRead MimeParser::next(std::string& line) {
    // A line stashed by unfold() is returned before the source is read again.
    if (hasPending_) {
        hasPending_ = false;
        line.swap(pending_);
        return MailRead::Line;
    }
    return source_.readLine(line);
}

MimeParser::Outcome MimeParser::takeHeader(const std::string& line, bool& taken) {
    // Pointers in the same order as kHeaderNames.
    std::string* fields[6] = {&out_.date, &out_.from,    &out_.replyTo,
                              &out_.to,   &out_.subject, &out_.cc};
    taken = false;
    for (int i = 0; i < 6; ++i) {
        // A name counts only where a field starts: a mail server's own
        // lines (Delivered-To, X-Original-To, In-Reply-To) come first and
        // hold the same words.
        std::size_t length = std::strlen(kHeaderNames[i]);
        // strncasecmp anchors the name at the line start, so "In-Reply-To:" does not match
        // "Reply-To:".
        if (taken_[i] || strncasecmp(line.c_str(), kHeaderNames[i], length) != 0)
            continue;
        *fields[i] = headerFieldValue(line, length);
        taken_[i] = true;
        taken = true;
        // The field's value may continue on the following lines. Those lines are read now.
        return unfold(*fields[i]);
    }
    return kGoOn;
}

// A field goes on over the lines that start with a blank; unfolded, each
// loses the line break before it and keeps its blank.
MimeParser::Outcome MimeParser::unfold(std::string& value) {
    std::string line;
    for (;;) {
        // Reads the source directly. next() has just consumed any pending line, so nothing is
        // skipped.
        MailRead got = source_.readLine(line);
        if (got == MailRead::Failed)
            return kFailed;
        if (got == MailRead::End)
            return kEnded;
        // The first line that does not continue the field is kept for next(), so the head loop
        // still sees it.
        if (line.empty() || !mimeIsBlank(line[0])) {
            pending_.swap(line);
            hasPending_ = true;
            return kGoOn;
        }
        std::size_t end = line.size();
        // Only the line end is dropped. "Subject: Hello\r\n" followed by " world\r\n" gives "Hello
        // world".
        while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n'))
            --end;
        // Limits an unfolded value to kMaxLineBytes, so endless continuation lines fail the
        // message.
        if (value.size() + end > kMaxLineBytes)
            return kFailed;
        value.append(line, 0, end);
    }
}

MimeParser::Outcome MimeParser::joinContinuation(std::string& line) {
    std::string next;
    // A Content-Type whose parameters end in ";" goes on at the next line. The lines are joined
    // with their line ends kept, which isMimeParameter walks over.
    while (continues(line)) {
        MailRead got = source_.readLine(next);
        if (got == MailRead::Failed)
            return kFailed;
        if (got == MailRead::End) {
            // The message ended inside the parameter list. `ended_` tells the callers to return 1
            // after taking what was joined.
            ended_ = true;
            return kGoOn;
        }
        if (line.size() + next.size() > kMaxLineBytes)
            return kFailed;
        line += next;
    }
    return kGoOn;
}

bool MimeParser::noteBoundary(const std::string& value) {
    std::string line = "--" + value;
    // The "+ 2" makes room for the closing "--". On refusal the current boundary stays. Worked
    // example: for "xyz", boundary_ becomes "--xyz", endBoundary_ becomes "--xyz--", and "--xyz"
    // is pushed.
    if (value.empty() || line.size() + 2 > kMaxBoundaryLine)
        return false;
    boundary_ = line;
    endBoundary_ = line + "--";
    stack_.push_back(line);
    return true;
}

MimeParser::Outcome MimeParser::readTypeLine(std::string& line, bool& announced, bool& handled) {
    announced = false;
    handled = false;
    std::string value;
    // The name is searched anywhere in the line, not only at its start.
    std::size_t type = findNoCase(line, "Content-Type:");
    if (type != std::string::npos) {
        handled = true;
        if (joinContinuation(line) == kFailed)
            return kFailed;
        // Only parameters after "Content-Type:" are read.
        std::string rest = line.substr(type + std::strlen("Content-Type:"));
        name_.clear();
        // findNoCase ignores case, so "boundary=" also matches "BOUNDARY".
        if (parameterValue(rest, "BOUNDARY", false, value))
            announced = noteBoundary(value);
        if (parameterValue(rest, "name", false, value))
            name_ = value;
        return kGoOn;
    }
    // A "boundary=" line without Content-Type also announces a boundary. Here the name ends at a
    // blank.
    if (parameterValue(line, "boundary", false, value)) {
        handled = true;
        announced = noteBoundary(value);
        if (parameterValue(line, "name", true, value))
            name_ = value;
    }
    return kGoOn;
}

BoundaryMatch MimeParser::matchBoundary(const std::string& line) const {
    // With no boundary announced, no line is treated as a boundary.
    if (boundary_.empty())
        return BoundaryMatch::None;
    if (startsWithThenBlank(line, endBoundary_))
        return BoundaryMatch::End;
    if (startsWithThenBlank(line, boundary_))
        return BoundaryMatch::Part;
    return BoundaryMatch::None;
}

int MimeParser::parse() {
    std::string line;
    for (;;) {
        MailRead got = next(line);
        if (got == MailRead::Failed)
            return 0;
        if (got == MailRead::End)
            return 1;
        if (part_ != 0)
            continue;
        bool taken = false;
        // kEnded or kFailed is returned as 1 or 0. Reading a folded field reached the message end
        // or failed.
        Outcome field = takeHeader(line, taken);
        if (field != kGoOn)
            return field;
        if (taken)
            continue;
        // Without body parsing, Content-Type lines are not examined, so no boundary is ever set.
        if (parseBody_) {
            bool announced = false;
            bool handled = false;
            if (readTypeLine(line, announced, handled) == kFailed)
                return 0;
            if (ended_)
                return 1;
            if (handled)
                continue;
        }
        std::string value;
        // A "name" parameter on any other head line names the single-part body.
        if (parameterValue(line, "name", false, value)) {
            name_ = value;
            continue;
        }
        if (isEmptyLine(line)) {
            // The head ends here: no line after it is a field.
            if (!parseBody_)
                return drain();
            // The choice depends only on whether the head announced a boundary.
            return boundary_.empty() ? singlePart() : multipart();
        }
    }
}

// Every remaining line goes into the body as received, line ends included and not decoded.
int MimeParser::singlePart() {
    part_ = 1;
    std::string line;
    for (;;) {
        MailRead got = next(line);
        if (got == MailRead::Failed)
            return 0;
        if (got == MailRead::End)
            return 1;
        out_.body += line;
    }
}

// Consumes the rest of the message, so the next read of the connection starts after it. The result
// is 1 on End and 0 on failure.
int MimeParser::drain() {
    std::string line;
    for (;;) {
        MailRead got = next(line);
        if (got != MailRead::Line)
            return got == MailRead::End ? 1 : 0;
    }
}

// Runs until the source ends or fails. Nested parts push boundaries; end boundaries pop them.
int MimeParser::multipart() {
    std::string line;
    for (;;) {
        // 1. Up to the current boundary.
        for (;;) {
            // Lines before the first boundary, and end boundaries met while scanning, are skipped.
            MailRead got = next(line);
            if (got != MailRead::Line)
                return got == MailRead::End ? 1 : 0;
            if (matchBoundary(line) == BoundaryMatch::Part)
                break;
        }
        bool newBoundary = false;
        bool nextPart = true;
        // Runs once per part of the current boundary. It leaves the loop when a part's head
        // announces a nested boundary, or when an end boundary restores the outer one; step 1 then
        // scans for that boundary's next part.
        while (nextPart && !newBoundary) {
            nextPart = false;
            // 2. The part's head.
            name_.clear();
            base64_ = false;
            for (;;) {
                MailRead got = next(line);
                if (got != MailRead::Line)
                    return got == MailRead::End ? 1 : 0;
                bool handled = false;
                // A nested boundary ends this part's head. No file is opened for it, and the scan
                // restarts with the new boundary.
                if (readTypeLine(line, newBoundary, handled) == kFailed)
                    return 0;
                if (ended_)
                    return 1;
                if (newBoundary)
                    break;
                if (handled)
                    continue;
                std::string value;
                std::size_t encoding = findNoCase(line, "Content-Transfer-Encoding:");
                if (encoding != std::string::npos) {
                    std::string word = headerFieldValue(
                        line, encoding + std::strlen("Content-Transfer-Encoding:"));
                    // Only the first word counts: "base64; x" gives "base64".
                    std::size_t blank = word.find_first_of(" \t;");
                    if (blank != std::string::npos)
                        word.erase(blank);
                    // Any other encoding leaves the part's lines written as they are.
                    base64_ = strcasecmp(word.c_str(), "BASE64") == 0;
                } else if (parameterValue(line, "name", false, value)) {
                    name_ = value;
                } else if (isEmptyLine(line)) {
                    break;
                }
            }
            if (newBoundary)
                break;  // back to step 1 with the nested boundary
            // 3. The part's file.
            ++part_;
            if (openPartFile() == kFailed)
                return 0;
            // 4. The part's lines.
            for (;;) {
                MailRead got = next(line);
                if (got == MailRead::Failed)
                    return 0;
                if (got == MailRead::End) {
                    closeFile();
                    return 1;
                }
                BoundaryMatch match = matchBoundary(line);
                if (match == BoundaryMatch::Part) {
                    closeFile();
                    nextPart = true;
                    break;
                }
                if (match == BoundaryMatch::End) {
                    closeFile();
                    // The finished boundary is popped. With the stack empty, the rest is epilogue
                    // and is drained. Otherwise the outer boundary resumes: with ["--a", "--b"]
                    // and the line "--b--", boundary_ becomes "--a".
                    if (!stack_.empty())
                        stack_.pop_back();
                    if (stack_.empty())
                        return drain();
                    boundary_ = stack_.back();
                    endBoundary_ = boundary_ + "--";
                    break;
                }
                // The first part's lines go into the body undecoded, even when it is marked
                // base64.
                if (part_ == 1) {
                    out_.body += line;
                } else {
                    writePartLine(line);
                }
            }
        }
    }
}

MimeParser::Outcome MimeParser::openPartFile() {
    // Without a directory or context, no file is made and parts after the first are read and
    // dropped.
    if (directory_ == nullptr || context_ == nullptr)
        return kGoOn;
    // The name is cleaned. A name that cleans to "" (for example "..") is given a unique name
    // below, like an unnamed part.
    std::string name = name_.empty() ? std::string() : attachmentFileName(name_);
    bool unnamed = name_.empty();
    if (unnamed && part_ == 1)
        return kGoOn;  // the first part is the body
    std::string folder = directory_;
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    vxstring physical;
    // A folder that cannot be resolved for writing sets ERROR.FILENAME to the directory, and parse
    // returns 0.
    if (!resolveFilePath(context_, folder.c_str(), physical, "w", password_.c_str(),
                         context_->output)) {
        setErrorFieldText(context_, PredefinedName::FILENAME, directory_, 0);
        return kFailed;
    }
    std::string physicalFolder = static_cast<const char*>(physical);
    // Trailing slashes are trimmed so the joins below add exactly one. A lone "/" is kept.
    while (physicalFolder.size() > 1 && physicalFolder.back() == '/')
        physicalFolder.pop_back();
    if (name.empty()) {
        // A name of our own: a fresh unique one, made in the folder itself.
        std::string path;
        // makeTempName also opens `file_`. When it fails, the part is read without a file and left
        // off the list.
        if (!makeTempName(path, physicalFolder.c_str(), &file_))
            return kGoOn;
        std::size_t slash = path.find_last_of("/\\");
        name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    } else {
        // The first free name of name, name.1, name.2, ...; an existing file
        // (or link) is never opened.
        std::string tried = name;
        // Worked example: if "a.pdf" exists, "a.pdf.1" is tried, then "a.pdf.2", and so on.
        for (int suffix = 1; suffix <= 10000; ++suffix) {
            std::string path = physicalFolder + "/" + tried;
            file_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // The loop stops on success or on any error other than an existing file.
            if (file_ >= 0 || errno != EEXIST)
                break;
            tried = name + "." + std::to_string(suffix);
        }
        name = tried;
    }
    // The list is joined by ",", and attachmentFileName has turned any "," in a name into "_".
    if (!out_.attachments.empty())
        out_.attachments += ',';
    out_.attachments += name;
    return kGoOn;
}

void MimeParser::writePartLine(const std::string& line) {
    // With no open file, the part's lines are dropped.
    if (file_ < 0)
        return;
    std::string decoded;
    const std::string* bytes = &line;
    if (base64_) {
        // Each line is decoded on its own. Base64 lines in mail hold whole groups of four, so no
        // bytes span two lines.
        decodeBase64Line(line, decoded);
        bytes = &decoded;
    }
    std::size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped and
    // retries on EINTR.
    while (done < bytes->size()) {
        ssize_t written = write(file_, bytes->data() + done, bytes->size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // a full disk: the file stays as written so far
        done += static_cast<std::size_t>(written);
    }
}

void MimeParser::closeFile() {
    if (file_ >= 0)
        close(file_);
    // Reset to -1, so a later call, such as the one in the destructor, does nothing.
    file_ = -1;
}

}  // namespace

std::string attachmentFileName(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    // Worked example: "C:\tmp\a,b.txt" gives the base "a,b.txt", which becomes "a_b.txt".
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string out;
    for (char c : base) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Control bytes, CR and LF among them, and DEL are dropped.
        if (byte < 0x20 || byte == 0x7f)
            continue;
        out += c == ',' ? '_' : c;
    }
    if (out == "." || out == "..")
        out.clear();
    return out;
}

void decodeBase64Line(const std::string& line, std::string& out) {
    std::size_t length = line.size();
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    unsigned char bytes[3];
    // Only whole groups of four are decoded. With 6 characters, the last 2 are ignored.
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        const char* group = line.data() + at;
        int count;
        // A group padded from its third character goes to decodeBase64Tail2, one padded only in
        // its fourth to decodeBase64Tail3. Each helper's count of bytes is appended.
        if (isBase64Padding(static_cast<unsigned char>(group[2]))) {
            count = decodeBase64Tail2(group, bytes);
        } else if (isBase64Padding(static_cast<unsigned char>(group[3]))) {
            count = decodeBase64Tail3(group, bytes);
        } else {
            count = decodeBase64Quad(group, bytes);
        }
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    }
}

void freeBoundaryStack(CScriptContext* context) {
    if (context != nullptr)
        context->boundaryStack.clear();
}

int parseMailMessage(CScriptContext* context, MailLineSource& source, bool parseBody,
                     MailFields& out, const char* attachmentDir, const char* password) {
    out = MailFields();
    std::vector<std::string> ownStack;
    // With a context, the boundary stack is the context's own. Without one, a local stack is used.
    std::vector<std::string>& stack = context != nullptr ? context->boundaryStack : ownStack;
    // The stack is emptied before and after parsing, so no boundary from an earlier message
    // carries over.
    freeBoundaryStack(context);
    MimeParser parser(context, source, parseBody, out, attachmentDir, password, stack);
    int result = parser.parse();
    stack.clear();
    return result;
}
