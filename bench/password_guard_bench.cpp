// Password guessing against the front-end port, measured in one run, with
// the server in this process on the fixed front-end sockets (run it
// isolated: tests/support/run_isolated.sh build/bench/password_guard_bench):
//
// 1. One guesser on 127.0.0.1 that waits for each answer, while a front end
//    on the same address requests the hello page five times a second:
//    the guesses answered, and their rate a minute.
// 2. Twenty such guessers on 127.0.0.1 at once, while right-password page
//    requests are made in turn from 127.0.0.1, 127.0.0.2 and the unix
//    socket, two a second: each address's page time (median and longest),
//    and what the guessers got (answers, connections closed unanswered).
// 3. One impatient guesser on 127.0.0.3 that takes no "1" within 50 ms for
//    a wrong password and moves on: the guesses it sent, those answered,
//    and those closed unanswered. Whether a guess closed unanswered was
//    checked depends on the guard: a server that checks every password as
//    it comes and answers a right one at once has told such a guesser that
//    each of them was wrong.
//
// 0. Guessers alone, a minute each from a fresh start: one on 127.0.0.4,
//    then twenty on 127.0.0.5 at once, each sending its next guess as soon
//    as the last is answered: the answers in that minute (the four free
//    ones included), and when the last came.
//
// The addresses are the clients' own (bound before connecting): a
// connection to a loopback address otherwise comes from 127.0.0.1.
// Phases 1 to 3 last GUARD_BENCH_SECONDS (default 40) each; the guard
// forgets every peer between phases. GUARD_BENCH_PHASES picks phases
// ("0", "123"; all by default). Prints the figures; not a test.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "server/core/password_guard.h"
#include "server/core/settings/front_end_settings.h"
#include "tests/support/fe_client.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kPassword[] = "Right-Password-1";

int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

const std::chrono::seconds kPhase(envNumber("GUARD_BENCH_SECONDS", 40));

struct GuessCounts {
    std::atomic<long> answered{0};
    std::atomic<long> unanswered{0};  // closed by the server without an answer
    std::atomic<long> sent{0};
};

// One guess on a new connection from `address`; with patienceMillis, an
// answer that has not come by then counts as a wrong one. True when it was
// answered.
bool guessOnce(const char* address, int n, int patienceMillis, GuessCounts* counts) {
    zarvtest::FeClient client;
    if (!client.connectTcpFrom(address) || !client.send("__PWD") ||
        !client.send("guess-" + std::to_string(n)))
        return false;
    ++counts->sent;
    if (patienceMillis > 0) {
        pollfd entry{client.fd(), POLLIN, 0};
        if (poll(&entry, 1, patienceMillis) == 0)
            return false;
    }
    std::string answer;
    if (client.read(&answer)) {
        ++counts->answered;
        return true;
    }
    ++counts->unanswered;
    return false;
}

void guessUntil(const char* address, Clock::time_point end, int patienceMillis,
                GuessCounts* counts) {
    for (int n = 0; Clock::now() < end; ++n)
        guessOnce(address, n, patienceMillis, counts);
}

zarvtest::FeRequest rightRequest() {
    zarvtest::FeRequest request = zarvbench::pageRequest("hello.kls");
    request.password = kPassword;
    return request;
}

// A right-password page request; its time in seconds, or -1 when it failed.
double pageSeconds(const char* address) {
    auto start = Clock::now();
    zarvtest::FeClient client;
    bool connected = *address ? client.connectTcpFrom(address) : client.connectUnix();
    std::string body, why;
    if (!connected || !zarvbench::exchangePage(client, rightRequest(), &body, &why))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void printTimes(const char* label, std::vector<double> times, int failed) {
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("  %-12s no page answered (%d failed)\n", label, failed);
        return;
    }
    std::printf("  %-12s %zu pages: median %.1f ms, longest %.1f ms, %d failed\n", label,
                times.size(), times[times.size() / 2] * 1000, times.back() * 1000, failed);
}

void phaseGuessersAlone() {
    std::printf("0. guessers alone, a minute each:\n");
    const struct {
        const char* address;
        int guessers;
    } runs[] = {{"127.0.0.4", 1}, {"127.0.0.5", 20}};
    for (const auto& run : runs) {
        passwordGuard().reset();
        GuessCounts counts;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(60);
        std::atomic<long> withinMinute{0};
        std::atomic<long> lastAnswerMillis{0};
        std::vector<std::thread> guessers;
        for (int i = 0; i < run.guessers; ++i)
            guessers.emplace_back([&] {
                for (int n = 0; Clock::now() < end; ++n) {
                    bool answered = guessOnce(run.address, n, 0, &counts);
                    auto now = Clock::now();
                    if (answered && now < end) {
                        ++withinMinute;
                        long millis = static_cast<long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - start)
                                .count());
                        long last = lastAnswerMillis.load();
                        while (millis > last && !lastAnswerMillis.compare_exchange_weak(last, millis)) {
                        }
                    }
                }
            });
        for (std::thread& guesser : guessers)
            guesser.join();
        std::printf("  %2d guesser(s) on %s: %ld answered within the minute, the last at %.1f s; "
                    "%ld closed unanswered\n",
                    run.guessers, run.address, withinMinute.load(),
                    lastAnswerMillis.load() / 1000.0, counts.unanswered.load());
    }
}

void phaseOneGuesserBesideAFrontEnd() {
    GuessCounts counts;
    std::atomic<int> pages{0};
    auto end = Clock::now() + kPhase;
    std::thread frontEnd([&] {
        while (Clock::now() < end) {
            if (pageSeconds("127.0.0.1") >= 0)
                ++pages;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    guessUntil("127.0.0.1", end, 0, &counts);
    frontEnd.join();
    double minutes = std::chrono::duration<double>(kPhase).count() / 60;
    std::printf("1. one guesser on 127.0.0.1 beside a front end there (%d pages) for %lld s:\n"
                "  %ld guesses answered (%.1f a minute), %ld closed unanswered\n",
                pages.load(), static_cast<long long>(kPhase.count()), counts.answered.load(),
                counts.answered.load() / minutes, counts.unanswered.load());
}

void phaseTwentyGuessers() {
    GuessCounts counts;
    auto end = Clock::now() + kPhase;
    std::vector<std::thread> guessers;
    for (int i = 0; i < 20; ++i)
        guessers.emplace_back([&] { guessUntil("127.0.0.1", end, 0, &counts); });
    const char* addresses[] = {"127.0.0.1", "127.0.0.2", ""};
    std::vector<double> times[3];
    int failed[3] = {0, 0, 0};
    // Let the guessing start first.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int turn = 0; Clock::now() < end; ++turn) {
        double seconds = pageSeconds(addresses[turn % 3]);
        if (seconds < 0)
            ++failed[turn % 3];
        else
            times[turn % 3].push_back(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (std::thread& guesser : guessers)
        guesser.join();
    std::printf("2. twenty guessers on 127.0.0.1 for %lld s: %ld guesses sent, %ld answered, %ld "
                "closed unanswered; right-password pages:\n",
                static_cast<long long>(kPhase.count()), counts.sent.load(),
                counts.answered.load(), counts.unanswered.load());
    printTimes("127.0.0.1", times[0], failed[0]);
    printTimes("127.0.0.2", times[1], failed[1]);
    printTimes("unix socket", times[2], failed[2]);
}

void phaseImpatientGuesser() {
    GuessCounts counts;
    guessUntil("127.0.0.3", Clock::now() + kPhase, 50, &counts);
    double minutes = std::chrono::duration<double>(kPhase).count() / 60;
    std::printf("3. one guesser on 127.0.0.3 taking no answer within 50 ms for a wrong one, %lld "
                "s:\n  %ld guesses sent (%.0f a minute), %ld answered, %ld closed unanswered\n",
                static_cast<long long>(kPhase.count()), counts.sent.load(),
                counts.sent.load() / minutes, counts.answered.load(), counts.unanswered.load());
}

}  // namespace

int main() {
    frontEndSettings.ZarvServerPassword = kPassword;
    if (!zarvbench::startSiteServer({{"hello.kls", "Hello, world\n"}}, 6)) {
        std::fprintf(stderr, "the server could not start (port 6018 taken?)\n");
        return 1;
    }
    const char* phases = std::getenv("GUARD_BENCH_PHASES");
    auto wanted = [&](char phase) {
        return phases == nullptr || std::strchr(phases, phase) != nullptr;
    };
    if (wanted('0'))
        phaseGuessersAlone();
    passwordGuard().reset();
    if (wanted('1'))
        phaseOneGuesserBesideAFrontEnd();
    passwordGuard().reset();
    if (wanted('2'))
        phaseTwentyGuessers();
    passwordGuard().reset();
    if (wanted('3'))
        phaseImpatientGuesser();
    zarvbench::removeSite();
    return 0;
}
