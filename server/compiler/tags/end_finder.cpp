#include "server/compiler/tags/end_finder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/compiler/block_compile.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/attr_loop.h"
#include "server/compiler/tags/tag_messages.h"

// Why a recorded scan can answer another one exactly: with "#" plain, every
// "<" of the text is a token of its own wherever a scan starts reading, and
// a scan passes over everything up to its first "<". Two scans of the same
// kind that examine the same "<" therefore go on alike, token for token,
// apart from their nesting levels, until one of them ends: a scan starting
// at a recorded "<" ends at the first end tag that takes the recorded level
// below the level at that "<". A body being compiled is cut off with a NUL
// at its end; a record is used only when no NUL lies in the stretch it
// answers for, and the last tag (the end tag, the branch tag, the tag where
// the text ran out) is always read again from the text as it is now.

namespace {

// One "<" a recording scan examined.
struct ScanEntry {
    int tagStart = 0;   // the "<"
    int readBegin = 0;  // where the read of that "<" began (white space before it)
    int lineBegin = 0;  // the lexer's line there
    int lineAt = 0;     // the lexer's line after the "<"
    int depth = 0;      // nesting level before the tag
    int closeAt =
        -1;  // first entry whose end tag takes the level below `depth`; -1: the scan failed first
    int branchAt = -1;  // first branch tag at `depth` before that; -1: none
};

// A vector that grows by blocks of a fixed size, the first one growing as
// usual. A record of a deep page holds hundreds of thousands of entries;
// moving them to a buffer twice as large at each growth touches fresh memory
// every time, and the page faults of that cost more than the scan itself.
template <typename T>
class BlockVector {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    const T& back() const { return (*this)[size_ - 1]; }
    // Throws std::bad_alloc as std::vector does; the vector then stays as it was.
    void push_back(const T& value) {
        if (blocks_.empty() || blocks_.back().size() == kBlock) {
            blocks_.emplace_back();
            if (blocks_.size() > 1) {
                blocks_.back().reserve(kBlock);
            }
        }
        blocks_.back().push_back(value);
        ++size_;
    }

private:
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::vector<T>> blocks_;
    std::size_t size_ = 0;
};

struct ScanRecord {
    BlockVector<ScanEntry> entries;
    // Per entry, the end tags before it whose close was reported (a scan
    // passing over one reports it, so no answer may jump over one); empty
    // when the scan reported none.
    std::vector<int> reportsBefore;
};

struct EntryRef {
    const ScanRecord* record = nullptr;
    int index = 0;
};

// Resolves, while a scan records, the level each entry waits on. When
// memory runs out the record is marked failed and is not used; the scan
// itself goes on undisturbed.
class ScanRecorder {
public:
    explicit ScanRecorder(ScanRecord& record) : record_(record) {}

    int failed() const { return failed_; }

    // The end tag at the current entry had its close reported.
    __attribute__((noinline)) void reported() {
        if (failed_) {
            return;
        }
        try {
            reportedAt_.push_back(current());
        } catch (const std::bad_alloc&) {
            failed_ = 1;
        }
    }
    // Completes the record once the scan has ended.
    __attribute__((noinline)) void finish() {
        if (failed_) {
            return;
        }
        if (reportedAt_.empty()) {
            return;
        }
        try {
            record_.reportsBefore.assign(record_.entries.size() + 1, 0);
            std::size_t next = 0;
            for (std::size_t i = 0; i < record_.entries.size(); ++i) {
                int count = record_.reportsBefore[i];
                while (next < reportedAt_.size() && reportedAt_[next] == static_cast<int>(i)) {
                    ++count;
                    ++next;
                }
                record_.reportsBefore[i + 1] = count;
            }
        } catch (const std::bad_alloc&) {
            failed_ = 1;
        }
    }

    // Kept out of the scan loop's frame, as everything the loop calls rarely.
    __attribute__((noinline)) void entry(int tagStart, int readBegin, int lineBegin, int lineAt,
                                         int depth) {
        if (failed_) {
            return;
        }
        try {
            addEntry(tagStart, readBegin, lineBegin, lineAt, depth);
        } catch (const std::bad_alloc&) {
            failed_ = 1;
        }
    }
    // A branch name after the current entry's "<", at `depth`.
    __attribute__((noinline)) void branch(int depth) {
        if (!failed_) {
            resolve(waitingBranch_, nextWaitingBranch_, depth, &ScanEntry::branchAt);
        }
    }
    // An end tag at the current entry that leaves level `depthBefore`: the
    // entries waiting there for a branch tag found none.
    __attribute__((noinline)) void close(int depthBefore) {
        if (!failed_) {
            resolve(waitingClose_, nextWaitingClose_, depthBefore, &ScanEntry::closeAt);
            waitingBranch_[depthBefore] = -1;
        }
    }

private:
    void addEntry(int tagStart, int readBegin, int lineBegin, int lineAt, int depth) {
        ScanEntry e;
        e.tagStart = tagStart;
        e.readBegin = readBegin;
        e.lineBegin = lineBegin;
        e.lineAt = lineAt;
        e.depth = depth;
        int index = static_cast<int>(record_.entries.size());
        while (waitingBranch_.size() <= static_cast<std::size_t>(depth)) {
            waitingClose_.push_back(-1);
            waitingBranch_.push_back(-1);
        }
        nextWaitingClose_.push_back(waitingClose_[depth]);
        nextWaitingBranch_.push_back(waitingBranch_[depth]);
        record_.entries.push_back(e);
        waitingClose_[depth] = index;
        waitingBranch_[depth] = index;
    }
    int current() const { return static_cast<int>(record_.entries.size()) - 1; }
    // The entries waiting at `depth` get the current entry as `answer`.
    void resolve(BlockVector<int>& waiting, const BlockVector<int>& next, int depth,
                 int ScanEntry::*answer) {
        for (int index = waiting[depth]; index >= 0; index = next[index]) {
            record_.entries[index].*answer = current();
        }
        waiting[depth] = -1;
    }

    ScanRecord& record_;
    int failed_ = 0;
    std::vector<int> reportedAt_;
    // The entries still waiting, as one list per level threaded through the
    // entries: per level the last entry that waits there (-1: none), per
    // entry the one that waited there before it. A list per level of its
    // own would cost an allocation for every level a deep page opens.
    BlockVector<int> waitingClose_;
    BlockVector<int> waitingBranch_;
    BlockVector<int> nextWaitingClose_;
    BlockVector<int> nextWaitingBranch_;
};

// The records of one kind of scan (memoKey), found by the position of a "<".
// Records mostly come in the order of the text (a scan reads forward, and
// the next scan of the kind that finds no record starts behind the ones
// before), so they are looked up by binary search, without an index entry
// per "<": a deep page records hundreds of thousands of them. A record that
// starts before a position already indexed goes to a map by position
// instead, which is looked at first: it came later, and of two records that
// hold a "<" the later one answers.
struct ScanKind {
    std::string key;
    // Each record's "<" ascend, and it starts behind the last of the one before.
    std::vector<const ScanRecord*> ordered;
    std::unordered_map<int, EntryRef> later;
    int lastPosition = -1;  // the last "<" indexed, in either of them

    void add(const ScanRecord& record) {
        const BlockVector<ScanEntry>& entries = record.entries;
        if (entries.empty()) {
            return;
        }
        int ascending = entries[0].tagStart > lastPosition;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0 && entries[i].tagStart <= entries[i - 1].tagStart) {
                ascending = 0;
            }
            lastPosition = entries[i].tagStart > lastPosition ? entries[i].tagStart : lastPosition;
        }
        // lastPosition is moved first: should memory run out below, no
        // record indexed later can hide behind a part of this one.
        if (ascending) {
            ordered.push_back(&record);
        } else {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                EntryRef ref;
                ref.record = &record;
                ref.index = static_cast<int>(i);
                later[entries[i].tagStart] = ref;
            }
        }
    }
    int find(int tagStart, EntryRef& out) const {
        if (!later.empty()) {
            auto at = later.find(tagStart);
            if (at != later.end()) {
                out = at->second;
                return 1;
            }
        }
        auto record = std::lower_bound(ordered.begin(), ordered.end(), tagStart,
                                       [](const ScanRecord* r, int position) {
                                           return r->entries.back().tagStart < position;
                                       });
        if (record == ordered.end()) {
            return 0;
        }
        const BlockVector<ScanEntry>& entries = (*record)->entries;
        std::size_t low = 0;
        std::size_t high = entries.size();
        while (low < high) {
            std::size_t middle = low + (high - low) / 2;
            if (entries[middle].tagStart < tagStart) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == entries.size() || entries[low].tagStart != tagStart) {
            return 0;
        }
        out.record = *record;
        out.index = static_cast<int>(low);
        return 1;
    }
};

}  // namespace

// The records of one compile and text.
struct EndScanMemo {
    const CompileContext* context = nullptr;
    const char* source = nullptr;
    std::vector<std::unique_ptr<ScanRecord>> records;
    // A handful of kinds at most: the block tags a page nests.
    std::vector<ScanKind> kinds;

    // The record is kept before it is indexed, so that no index entry can
    // outlive it when memory runs out halfway.
    __attribute__((noinline)) void add(const std::string& key, std::unique_ptr<ScanRecord> record) {
        records.push_back(std::move(record));
        int kind = kindOf(key);
        if (kind < 0) {
            ScanKind added;
            added.key = key;
            kinds.push_back(std::move(added));
            kind = static_cast<int>(kinds.size()) - 1;
        }
        kinds[kind].add(*records.back());
    }
    int find(const std::string& key, int tagStart, EntryRef& out) const {
        int kind = kindOf(key);
        return kind >= 0 && kinds[kind].find(tagStart, out);
    }

private:
    int kindOf(const std::string& key) const {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i].key == key) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

namespace {

thread_local EndScanMemo* currentMemo = nullptr;

int isOwnName(const EndFinderSpec& spec, const char* tagName, const char* token) {
    return spec.names != nullptr ? nameInList(token, spec.names) : nameIs(token, tagName);
}

enum ScanOutcome { SCAN_FAILED = 0, SCAN_FOUND = 1, SCAN_AT_SYNC = 2 };

// One scan of the end automaton over the live text. It lives off the stack,
// tokens included: block parsers call the finder from deep in a nest of
// bodies, on a request thread's bounded stack. For the same reason the helpers
// the scan loop calls now and then are kept out of line (noinline), so that
// their locals do not widen the frames of the finder and its loop.
struct ScanRun {
    // `lexer` is the parse's own, or a recording scan's.
    ScanRun(const TagParse& parse, const EndFinderSpec& spec, ScriptLexer& lexer)
        : parse(parse),
          context(parse.context),
          spec(spec),
          tagName(parse.tagName),
          lexer(lexer),
          source(parse.source) {}

    const TagParse& parse;  // messages name its tag
    CompileContext& context;
    const EndFinderSpec& spec;
    const char* tagName;
    ScriptLexer& lexer;
    const char* source;
    int depth = 0;
    EndBranch* branch = nullptr;       // null: branch tags are not acted on
    ScanRecorder* recorder = nullptr;  // set while the scan is written down
    int syncs = 0;                     // stop at each "<" examined at level 0
    int skipSyncAt = -1;               // ... but not at this one
    int resumeAtLt = 0;                // the lexer has just read "<": go on from it
    int quiet = 0;                     // a recording scan: reports nothing
    int endPosition = 0;
    vxstring* closeValue = nullptr;
    std::string key;  // the kind of scan, for the records (memoKey)
    // The record this run writes down itself, when no scan of its kind had
    // examined the "<" where it first looked for one.
    std::unique_ptr<ScanRecord> ownRecord;
    std::unique_ptr<ScanRecorder> ownRecorder;
    vxstring token;
    vxstring after;
    LexerState afterOpen;
};

// The first branch tag of the block's level, at the token after its "<".
__attribute__((noinline)) void takeBranch(ScanRun& run, const char* name, int tagStart,
                                          const LexerState& afterOpen) {
    EndBranch& branch = *run.branch;
    branch.found = 1;
    branch.tagStart = tagStart;
    branch.atTag = afterOpen;
    branch.atTag.position = tagStart;
    if (branch.atTag.tokenStart > tagStart) {
        branch.atTag.tokenStart = tagStart;
    }
    branch.nameIndex = 0;
    for (const char* at = run.spec.branchNames; at != nullptr; ++branch.nameIndex) {
        const char* bar = std::strchr(at, '|');
        std::size_t size = bar != nullptr ? static_cast<std::size_t>(bar - at) : std::strlen(at);
        if (std::strlen(name) == size && strncasecmp(at, name, size) == 0) {
            break;
        }
        at = bar != nullptr ? bar + 1 : nullptr;
    }
    branch.headTaken =
        run.spec.branchHeadNames != nullptr && nameInList(name, run.spec.branchHeadNames);
    if (branch.headTaken) {
        vxstring token;
        nextToken(run.lexer, run.source, token);  // its ">"
        skipRestOfLine(run.lexer, run.source);
        saveLexerState(run.lexer, branch.afterHead);
    }
}

// An end tag closed by something else than ">" (END_CLOSE_REPORTS).
__attribute__((noinline)) void reportClose(ScanRun& run) {
    if (run.recorder != nullptr) {
        run.recorder->reported();
    }
    if (!run.quiet) {
        reportTagMessage(run.parse, run.spec.closeMessage);
    }
}

// Reads what follows the name of an end tag.
__attribute__((noinline)) int readClose(ScanRun& run, vxstring& after) {
    switch (run.spec.close) {
        case END_CLOSE_READS_VALUE:
            return readValue(run.lexer, run.source, 1, after);
        case END_CLOSE_STRAY_TOKEN: {
            int code = nextToken(run.lexer, run.source, after);
            if (code != TOK_END && !tokenIs(after, ">")) {
                code = nextToken(run.lexer, run.source, after);  // the stray token is passed over
            }
            return code;
        }
        case END_CLOSE_UNCHECKED:
        case END_CLOSE_NEEDS_GT:
        default:
            return nextToken(run.lexer, run.source, after);
    }
}

int runScan(ScanRun& run) {
    ScriptLexer& lexer = run.lexer;
    const char* source = run.source;
    vxstring& token = run.token;
    int code;
    if (run.resumeAtLt) {
        run.resumeAtLt = 0;
        token = "<";
        code = TOK_CHAR;
    } else {
        code = nextToken(lexer, source, token);
    }
    for (;;) {
        if (code == TOK_END) {
            return SCAN_FAILED;
        }
        if (!tokenIs(token, "<")) {
            code = nextToken(lexer, source, token);
            continue;
        }
        int tagStart = lexer.position - 1;
        if (run.syncs && run.depth == 0 && tagStart != run.skipSyncAt) {
            return SCAN_AT_SYNC;
        }
        saveLexerState(lexer, run.afterOpen);
        if (run.recorder != nullptr) {
            run.recorder->entry(tagStart, lexer.tokenStart, lexer.tokenLine, lexer.line, run.depth);
        }
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            return SCAN_FAILED;
        }
        if (run.spec.nesting != END_NEST_NONE && isOwnName(run.spec, run.tagName, token)) {
            if (run.spec.nesting == END_NEST_REFUSE && !run.quiet) {
                reportTagMessage(run.spec.nestedName != nullptr
                                     ? run.parse.named(run.spec.nestedName)
                                     : run.parse,
                                 tag_message::kNested);
            }
            ++run.depth;
            code = nextToken(lexer, source, token);
            continue;
        }
        if (run.spec.branchNames != nullptr && nameInList(token, run.spec.branchNames)) {
            if (run.recorder != nullptr) {
                run.recorder->branch(run.depth);
            }
            if (run.branch != nullptr && run.depth == 0 && !run.branch->found) {
                takeBranch(run, token, tagStart, run.afterOpen);
                if (run.spec.branchStops) {
                    run.endPosition = tagStart;
                    if (run.spec.trim) {
                        trimBeforeEndTag(run.context, source, run.endPosition);
                    }
                    return SCAN_FOUND;
                }
                code = nextToken(lexer, source, token);
                continue;
            }
        }
        if (!tokenIs(token, "/")) {
            if (!run.spec.reexamine) {
                code = nextToken(lexer, source, token);
            }
            continue;
        }
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            return SCAN_FAILED;
        }
        if (!isOwnName(run.spec, run.tagName, token)) {
            continue;  // looked at again: it may be the next "<"
        }
        vxstring& after = run.after;
        int afterCode = readClose(run, after);
        if (run.spec.close == END_CLOSE_NEEDS_GT &&
            (afterCode == TOK_END || !tokenIs(after, ">"))) {
            return SCAN_FAILED;  // an end tag of this name without its ">" ends nothing
        }
        if (run.spec.close == END_CLOSE_REPORTS) {
            if (afterCode == TOK_END) {
                return SCAN_FAILED;
            }
            if (!tokenIs(after, ">")) {
                reportClose(run);
            }
        }
        if (run.recorder != nullptr) {
            run.recorder->close(run.depth);
        }
        if (--run.depth >= 0) {
            if (run.spec.reexamineClose) {
                // Exchanged, not copied: a copy would share one buffer,
                // and the next token read would then need a fresh one.
                // `after` is read anew before it is looked at again.
                token.swap(after);
                code = afterCode;
            } else {
                code = nextToken(lexer, source, token);
            }
            continue;
        }
        if (run.closeValue != nullptr) {
            *run.closeValue = after;
        }
        run.endPosition = tagStart;
        if (run.spec.trim) {
            trimBeforeEndTag(run.context, source, run.endPosition);
        }
        return SCAN_FOUND;
    }
}

// What makes two scans alike: every setting of the finder that steers the reading.
__attribute__((noinline)) std::string memoKey(const EndFinderSpec& spec, const char* tagName) {
    std::string key;
    for (const char* p = spec.names != nullptr ? spec.names : tagName; *p != '\0'; ++p) {
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    key += '/';
    for (const char* p = spec.branchNames != nullptr ? spec.branchNames : ""; *p != '\0'; ++p) {
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    key += '/';
    key += static_cast<char>('0' + spec.nesting);
    key += static_cast<char>('0' + spec.close);
    key += spec.reexamine ? '1' : '0';
    key += spec.reexamineClose ? '1' : '0';
    key += spec.branchStops ? '1' : '0';
    return key;
}

// A recording scan with everything it needs, off the stack.
struct Recording {
    Recording(const ScanRun& run, ScanRecord& record)
        : recorder(record), run(run.parse, run.spec, lexer) {}
    ScriptLexer lexer;
    ScanRecorder recorder;
    ScanRun run;
};

// Writes down a scan from the "<" the run stands behind, on a lexer of its
// own. 0 when memory runs out.
__attribute__((noinline)) int recordScan(EndScanMemo& memo, const ScanRun& run) {
    try {
        std::unique_ptr<ScanRecord> record(new ScanRecord);
        std::unique_ptr<Recording> recording(new Recording(run, *record));
        LexerState state;
        saveLexerState(run.lexer, state);
        restoreLexerState(recording->lexer, state);
        recording->lexer.hashMode = -1;
        recording->run.recorder = &recording->recorder;
        recording->run.resumeAtLt = 1;
        recording->run.quiet = 1;
        runScan(recording->run);
        recording->recorder.finish();
        if (recording->recorder.failed()) {
            return 0;
        }
        memo.add(run.key, std::move(record));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

enum MemoAnswer { MEMO_NONE = 0, MEMO_USED = 1, MEMO_UNRECORDED = 2 };

// At a "<" examined at level 0: sets the run up to go on from the tag that
// decides the scan (the branch tag it takes, the end tag, or the last tag
// before it fails). MEMO_NONE when no record can answer (the run then reads
// on), MEMO_UNRECORDED when no scan of this kind has examined this "<" yet.
__attribute__((noinline)) int answerFromMemo(const EndScanMemo& memo, ScanRun& run) {
    int at = run.lexer.position - 1;
    EntryRef ref;
    if (!memo.find(run.key, at, ref)) {
        return MEMO_UNRECORDED;
    }
    const BlockVector<ScanEntry>& entries = ref.record->entries;
    const ScanEntry& start = entries[ref.index];
    if (start.lineAt != run.lexer.line) {
        return MEMO_NONE;
    }
    int target = static_cast<int>(entries.size()) - 1;
    if (run.branch != nullptr && !run.branch->found && start.branchAt >= 0) {
        target = start.branchAt;
    } else if (start.closeAt >= 0) {
        target = start.closeAt;
    }
    const ScanEntry& goal = entries[target];
    const std::vector<int>& reports = ref.record->reportsBefore;
    if (!reports.empty() && reports[target] != reports[ref.index]) {
        return MEMO_NONE;  // a scan passing over those end tags reports them
    }
    if (target != ref.index) {
        if (std::memchr(run.source + at, '\0', static_cast<std::size_t>(goal.readBegin - at)) !=
            nullptr) {
            return MEMO_NONE;  // cut off since it was recorded
        }
        run.lexer.position = goal.readBegin;
        run.lexer.tokenStart = goal.readBegin;
        run.lexer.line = goal.lineBegin;
        run.lexer.tokenLine = goal.lineBegin;
    } else {
        run.resumeAtLt = 1;
    }
    run.depth = goal.depth - start.depth;
    run.skipSyncAt = goal.tagStart;
    return MEMO_USED;
}

// A run that meets a "<" no scan of its kind has examined writes its own
// way on down. Not a run that takes a branch tag's head: that way is not the
// one other scans of its kind read.
int recordAlong(ScanRun& run) {
    if (run.spec.branchStops || (run.branch != nullptr && run.spec.branchHeadNames != nullptr)) {
        return 0;  // nor one that stops at a branch tag: the record would end there
    }
    run.ownRecord.reset(new (std::nothrow) ScanRecord);
    if (run.ownRecord) {
        run.ownRecorder.reset(new (std::nothrow) ScanRecorder(*run.ownRecord));
    }
    if (!run.ownRecorder) {
        run.ownRecord.reset();
        return 0;
    }
    run.recorder = run.ownRecorder.get();
    return 1;
}

// At a sync point: the record's answer; without one, the run records its own
// way or a recording scan runs first. 0 when the run has to read on by itself.
__attribute__((noinline)) int useMemo(EndScanMemo& memo, ScanRun& run) {
    int answer = answerFromMemo(memo, run);
    if (answer == MEMO_UNRECORDED && !recordAlong(run) && recordScan(memo, run)) {
        answer = answerFromMemo(memo, run);
    }
    return answer == MEMO_USED;
}

// Hands the record a run wrote down to the scope's records.
__attribute__((noinline)) void keepOwnRecord(ScanRun& run) {
    run.recorder = nullptr;
    run.ownRecorder->finish();
    int failed = run.ownRecorder->failed();
    run.ownRecorder.reset();
    if (run.ownRecord && !failed && currentMemo != nullptr) {
        try {
            currentMemo->add(run.key, std::move(run.ownRecord));
        } catch (const std::bad_alloc&) {
            // the scans after this one read their bodies in full
        }
    }
}

}  // namespace

namespace {

// The stretches a reporting scan of this kind has read in this text, or null.
std::map<int, int>* refusedStretches(const TagParse& parse, const EndFinderSpec& spec, int create) {
    std::pair<const char*, std::string> key(parse.source, memoKey(spec, parse.tagName));
    auto& all = parse.context.refusedScans.stretches;
    auto found = all.find(key);
    if (found == all.end()) {
        if (!create) {
            return nullptr;
        }
        found = all.emplace(std::move(key), std::map<int, int>()).first;
    }
    return &found->second;
}

// A scan that refuses nesting and starts inside a stretch an earlier scan of
// its kind reported on: everything it would report has been reported. Only
// with "#" plain, where every scan reads the same "<" tokens.
__attribute__((noinline)) int alreadyReported(const TagParse& parse, const EndFinderSpec& spec) {
    const ScriptLexer& lexer = parse.lexer;
    if (spec.nesting != END_NEST_REFUSE || lexer.hashMode != -1) {
        return 0;
    }
    try {
        const std::map<int, int>* stretches = refusedStretches(parse, spec, 0);
        if (stretches == nullptr) {
            return 0;
        }
        auto after = stretches->upper_bound(lexer.position);
        if (after == stretches->begin()) {
            return 0;
        }
        --after;
        return lexer.position < after->second;
    } catch (const std::bad_alloc&) {
        return 0;  // the scan reports as it reads
    }
}

// Notes the stretch a reporting scan that refuses nesting has read.
__attribute__((noinline)) void noteReported(const TagParse& parse, const EndFinderSpec& spec,
                                            int begin, int end) {
    if (end <= begin) {
        return;
    }
    try {
        (*refusedStretches(parse, spec, 1))[begin] = end;
    } catch (const std::bad_alloc&) {
        // the scans nested in it then report again
    }
}

// A run of the finder set up for its caller: records are used when a scope
// of this compile and text is open, "#" is plain and nesting is not refused
// (each refusal is reported where it stands) or was reported by a scan
// enclosing this one. Null when memory runs out.
__attribute__((noinline)) ScanRun* startRun(const TagParse& parse, const EndFinderSpec& spec,
                                            vxstring* closeValue, EndBranch* branch) {
    if (branch != nullptr) {
        *branch = EndBranch();
    }
    std::unique_ptr<ScanRun> run(new (std::nothrow) ScanRun(parse, spec, parse.lexer));
    if (!run) {
        return nullptr;
    }
    run->closeValue = closeValue;
    run->branch = branch;
    run->quiet = alreadyReported(parse, spec);
    const EndScanMemo* memo = currentMemo;
    run->syncs = memo != nullptr && memo->context == &parse.context &&
                 memo->source == parse.source && parse.lexer.hashMode == -1 &&
                 (spec.nesting != END_NEST_REFUSE || run->quiet);
    if (run->syncs) {
        try {
            run->key = memoKey(spec, parse.tagName);
        } catch (const std::bad_alloc&) {
            run->syncs = 0;  // this scan reads its body in full
        }
    }
    return run.release();
}

}  // namespace

int findTagEnd(const TagParse& parse, const EndFinderSpec& spec, int& endPosition,
               vxstring* closeValue, EndBranch* branch) {
    std::unique_ptr<ScanRun> run(startRun(parse, spec, closeValue, branch));
    if (!run) {
        return 0;
    }
    const ScriptLexer& lexer = parse.lexer;
    int begin = lexer.position;
    int reporting = spec.nesting == END_NEST_REFUSE && !run->quiet && lexer.hashMode == -1;
    int outcome;
    while ((outcome = runScan(*run)) == SCAN_AT_SYNC) {
        if (!useMemo(*currentMemo, *run)) {
            run->syncs = 0;
            run->resumeAtLt = 1;
        }
    }
    if (run->recorder != nullptr) {
        keepOwnRecord(*run);
    }
    if (reporting) {
        noteReported(parse, spec, begin, lexer.position);
    }
    if (outcome == SCAN_FOUND) {
        endPosition = run->endPosition;
    }
    return outcome;
}

EndScanScope::EndScanScope(const CompileContext& context, const char* source) {
    if (currentMemo != nullptr && currentMemo->context == &context &&
        currentMemo->source == source) {
        return;  // an enclosing body of the same compile keeps the records
    }
    own_ = new (std::nothrow) EndScanMemo;
    if (own_ == nullptr) {
        return;  // scans then read their bodies in full
    }
    own_->context = &context;
    own_->source = source;
    saved_ = currentMemo;
    currentMemo = own_;
}

EndScanScope::~EndScanScope() {
    if (own_ != nullptr) {
        currentMemo = saved_;
        delete own_;
    }
}
