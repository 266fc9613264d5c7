// The monitor socket: outside programs ask how busy the server is, who it
// is and whether start-up has ended, one packet per command:
//   "__BUSYLEVEL"  -> the busy level
//   "__SERVERINFO" -> [Main] ZarvServerPort, [LoadBalance] ServerIdentity,
//                     the process id, the busy level
//   "__READY"      -> 1 once start-up has ended, else 0
// A connection first receives the process id; any other command ends it.
// The load sampler keeps the busy level: the greater of the process's CPU
// share in percent and the number of requests in progress, every 3 s.
#pragma once

#include <chrono>
#include <string>

// "/tmp/zarvmonitor.sock"; tests may move it before the thread starts. It is
// never destroyed: a process that ends while the monitor thread is still
// opening its socket must not free the path under it.
extern std::string& monitorSocketPath;

// The socket is open to every local account (mode 0777) and each session
// holds a thread and a descriptor, so they are bounded: beyond this many at
// once a new connection is closed at once (a line in the log at most once a
// minute counts them). A load balancer and an administrator's tool or two
// need a handful; descriptors for pages must never run short for monitors.
constexpr int kMostMonitorSessions = 16;
// A session that sends no command for this long is closed (and one whose
// answers it does not read): a monitor that polls every few seconds on one
// connection keeps it. Tests may shorten it before the thread starts.
extern int monitorIdleSeconds;
// Sessions open now.
int monitorSessionCount();

// The connections closed at once because every session was taken: counted,
// and said in the log at most once a minute; a count left when they stop
// is said once its minute has passed.
class RefusedMonitorSessions {
public:
    using Clock = std::chrono::steady_clock;
    // Counts one; the line due by now, or "".
    std::string add(Clock::time_point now);
    // The line of the count left, once its minute has passed; else "".
    std::string due(Clock::time_point now);
    // Milliseconds until due() has a line; -1 while nothing is left.
    int millisUntilDue(Clock::time_point now) const;

private:
    std::string takeLine(Clock::time_point now);
    Clock::time_point lastLine_;
    long sinceLastLine_ = 0;
};

void setBusyLevel(int level);
int getBusyLevel();

// Thread bodies. monitorThread starts the sampler, then serves the socket
// until the server stops with no request left.
void* monitorThread(void* unused);
void* monitorSessionThread(void* socket);
void* loadSamplerThread(void* unused);

// Waits until a client connects and accepts it (close-on-exec); false when
// the accept fails.
bool acceptMonitorClient(int listening, int* connection);
// One command packet of at most 64 KiB.
bool readMonitorCommand(int socket, std::string& command);
bool sendMonitorText(int socket, const char* text);
bool sendMonitorNumber(int socket, int number);

// One monitor connection, served until it ends (the socket stays open).
void serveMonitorSession(int socket);

// The busy level from two samples: CPU ticks grown over elapsed ticks, in
// percent, or the busy count when that is greater.
int computeBusyLevel(long elapsedTicks, long cpuTicks, int busyCount);
