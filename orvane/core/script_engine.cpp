#include "core/script_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_SANITIZED 1
#endif
#endif

namespace orvane {

EScriptError::EScriptError(const QString& text) : std::runtime_error(text.toStdString()) {}

EFileError::EFileError(const QString& text) : std::runtime_error(text.toStdString()) {}

namespace {

// The helper is this program started again with this variable set; its end
// of the socket is fd 3.
constexpr char HostVariable[] = "ORVANE_SCRIPT_HOST";
constexpr int HostFd = 3;
// The engine stops deep JavaScript recursion at its call depth limit, which
// needs between 1 and 2 MB of stack; the helper's main thread gets at least 8.
constexpr rlim_t HostStack = rlim_t(8) << 20;
#ifdef ORVANE_SANITIZED
// Sanitizer builds cannot run under an address space limit: their runtime
// stops the helper when its resident size passes this.
constexpr unsigned SanitizedRssLimitMb = 2048;
#endif
constexpr std::uint32_t MaxPayload = 1u << 30;

enum Kind : std::uint32_t {
    AskText = 1,
    AskInt = 2,
    Ready = 10,
    AnswerText = 11,
    AnswerInt = 12,
    AnswerError = 13,
    // The helper ended during the evaluation; its copy answers (number: the
    // signal that ended it, 0 when unknown).
    Fault = 14,
};

struct Message {
    std::uint32_t kind = 0;
    std::int32_t pid = 0;
    std::int64_t number = 0;
    std::uint64_t seq = 0; // a request's number, repeated by its answer
    QString text;
};

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

constexpr std::size_t HeaderSize = 28;

bool SendMessage(int fd, const Message& m)
{
    const std::uint32_t bytes = std::uint32_t(m.text.size() * 2);
    char header[HeaderSize];
    std::memcpy(header, &m.kind, 4);
    std::memcpy(header + 4, &m.pid, 4);
    std::memcpy(header + 8, &m.number, 8);
    std::memcpy(header + 16, &m.seq, 8);
    std::memcpy(header + 24, &bytes, 4);
    // One send for a short message: each system call counts at this rate.
    if (bytes <= 4096) {
        char buffer[HeaderSize + 4096];
        std::memcpy(buffer, header, HeaderSize);
        std::memcpy(buffer + HeaderSize, m.text.utf16(), bytes);
        return WriteAll(fd, buffer, HeaderSize + bytes);
    }
    return WriteAll(fd, header, HeaderSize) &&
           WriteAll(fd, reinterpret_cast<const char*>(m.text.utf16()), bytes);
}

bool ReceiveMessage(int fd, Message& m)
{
    char header[HeaderSize];
    if (!ReadAll(fd, header, HeaderSize))
        return false;
    std::uint32_t bytes = 0;
    std::memcpy(&m.kind, header, 4);
    std::memcpy(&m.pid, header + 4, 4);
    std::memcpy(&m.number, header + 8, 8);
    std::memcpy(&m.seq, header + 16, 8);
    std::memcpy(&bytes, header + 24, 4);
    if (bytes > MaxPayload || bytes % 2 != 0)
        return false;
    m.text.resize(qsizetype(bytes / 2));
    return ReadAll(fd, reinterpret_cast<char*>(m.text.data()), bytes);
}

QString TimeoutText(long long ms)
{
    return QStringLiteral("Error: the script ran longer than %1 ms and was stopped").arg(ms);
}

QString FaultText(long long signal)
{
    return QStringLiteral("Error: the script exhausted the engine's stack or memory (signal %1) "
                          "and was stopped; what it changed is undone")
        .arg(signal);
}

// ---- The helper's side ----

QJSEngine* HostEngine = nullptr;
volatile std::sig_atomic_t TimerFired = 0;
volatile int GuardFd = -1;

void OnTimer(int)
{
    TimerFired = 1;
    // An atomic store: the engine stops at its next check, in any script
    // code, the conversions of the value included.
    if (HostEngine)
        HostEngine->setInterrupted(true);
}

// A fatal signal: tell the waiting copy which one, then end as the signal does.
void OnFatal(int signal)
{
    const int fd = GuardFd;
    if (fd >= 0) {
        const unsigned char code = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &code, 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#ifdef ORVANE_SANITIZED
// Sanitizer builds cannot cap the helper's address space, and the sanitizer's
// own limit on its resident size does not pass to a forked copy (the thread
// that checks it stays behind in the parent). So every helper, a copy that
// took over included, watches its resident size itself and ends as after a
// fatal signal once it comes near the cap: what it changed is undone.
constexpr std::size_t SanitizedWatchBytes = std::size_t(SanitizedRssLimitMb - 128) << 20;

// The resident size from /proc/self/statm, read with system calls alone (the
// watch must hold no lock that a fork could leave held); 0 when unknown.
std::size_t ResidentBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char* resident = std::strchr(text, ' ');
    return resident ? std::size_t(std::strtoull(resident + 1, nullptr, 10)) *
                          std::size_t(::sysconf(_SC_PAGESIZE))
                    : 0;
}

void WatchResidentSize()
{
    std::thread([] {
        for (;;) {
            if (ResidentBytes() > SanitizedWatchBytes)
                OnFatal(SIGKILL);
            const timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }).detach();
}
#endif

void SetTimer(long long ms)
{
    itimerval timer{};
    timer.it_value.tv_sec = time_t(ms / 1000);
    timer.it_value.tv_usec = suseconds_t((ms % 1000) * 1000);
    if (ms > 0 && timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0)
        timer.it_value.tv_usec = 1;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

QString ErrorText(const QJSValue& error)
{
    // toString() of an Error object gives "Name: message".
    return error.toString();
}

QString ValueText(const QJSValue& value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    return value.toString();
}

Message IntAnswer(const QJSValue& value, const QString& text)
{
    Message m;
    m.kind = AnswerInt;
    if (value.isUndefined() || value.isNull())
        return m;
    if (value.isBool()) {
        m.number = value.toBool() ? 1 : 0;
        return m;
    }
    double number = std::numeric_limits<double>::quiet_NaN();
    if (value.isNumber()) {
        number = value.toNumber();
    } else if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            number = parsed;
    }
    // Half-way values round to the even neighbour.
    const double rounded = std::nearbyint(number);
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int>::min() ||
        rounded > std::numeric_limits<int>::max()) {
        m.kind = AnswerError;
        m.text =
            QStringLiteral("Value of \"%1\" is not an integer: %2").arg(text, value.toString());
        return m;
    }
    m.number = static_cast<int>(rounded);
    return m;
}

// One evaluation with the timer running through every step that runs script
// code: the evaluation and turning its value or its error into text.
Message Evaluate(QJSEngine& engine, const Message& ask)
{
    TimerFired = 0;
    SetTimer(ask.number);
    Message answer;
    {
        QStringList trace;
        const QJSValue value = engine.evaluate(ask.text, QString(), 1, &trace);
        if (!TimerFired) {
            if (value.isError() || !trace.isEmpty()) {
                answer.kind = AnswerError;
                answer.text = ErrorText(value);
            } else if (ask.kind == AskInt) {
                answer = IntAnswer(value, ask.text);
            } else {
                answer.kind = AnswerText;
                answer.text = ValueText(value);
            }
        }
    }
    SetTimer(0);
    if (TimerFired) {
        answer.kind = AnswerError;
        answer.text = TimeoutText(ask.number);
    }
    engine.setInterrupted(false);
    TimerFired = 0;
    return answer;
}

#ifndef ORVANE_SANITIZED
// The helper's address-space size now, the base of its memory cap.
std::size_t AddressSpaceSize()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return std::size_t(statm.readLine().split(' ').value(0).toULongLong()) *
           std::size_t(::sysconf(_SC_PAGESIZE));
}
#endif

// Caps the helper's memory; the bound in bytes.
std::size_t LimitMemory()
{
#ifdef ORVANE_SANITIZED
    return std::size_t(SanitizedRssLimitMb) << 20;
#else
    const std::size_t bound = AddressSpaceSize() + TScriptEngine::MemoryCapBytes;
    const rlimit limit{rlim_t(bound), rlim_t(bound)};
    ::setrlimit(RLIMIT_AS, &limit);
    return bound;
#endif
}

void InstallHandlers()
{
    static char altStack[1 << 16];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnTimer;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &sa, nullptr);

    sa.sa_handler = OnFatal;
    sa.sa_flags = SA_ONSTACK;
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
        ::sigaction(signal, &sa, nullptr);

    // Finished copies are reaped by the system; a broken socket is an error.
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    ::sigaction(SIGCHLD, &sa, nullptr);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// ---- The helper's snapshot and its log ----
//
// The helper keeps a forked copy of itself that waits on a pipe: a snapshot of
// the engine. Every evaluation answered since that snapshot is logged in memory
// shared with the copy. When the helper dies, the copy replays the log (so the
// global scope is as it was before the evaluation that killed the helper),
// answers that evaluation as a fault and goes on as the helper. A fork costs a
// few milliseconds (page tables copied, then every page written afterwards
// copied once), so a new snapshot is taken only once the log is long: after
// MaxLogEntries entries, when an entry does not fit, or when the logged
// evaluations took ReplayBudget in all, which bounds the replay's time (an
// evaluation that ran to its time-out always ends the log with a snapshot, so
// it is never replayed). The snapshot is taken after the answer is sent.

constexpr std::size_t LogBytes = std::size_t(1) << 20;
constexpr std::uint32_t MaxLogEntries = 4096;
constexpr std::int64_t ReplayBudgetNs = 250'000'000;

struct LogHeader {
    std::uint64_t busy;  // the request being evaluated, 0 between requests
    std::uint64_t used;  // bytes of entries, the header excluded
    std::uint64_t count; // entries
    std::int64_t ns;     // time the logged evaluations took
};

struct LogEntryHeader {
    std::uint32_t kind;
    std::uint32_t chars;
    std::int64_t timeout;
};

constexpr std::size_t Align8(std::size_t n)
{
    return (n + 7) & ~std::size_t(7);
}

std::int64_t NowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Host {
    QJSEngine& engine;
    int fd;
    LogHeader* log;   // shared with the copy; the entries follow it
    std::int32_t pid; // this process
    int guard = -1;   // the pipe the copy waits on; -1 without a copy
};

char* Entries(LogHeader* log)
{
    return reinterpret_cast<char*>(log) + sizeof(LogHeader);
}

// Logs one answered evaluation; false when it does not fit (a snapshot is due).
bool Append(Host& h, const Message& ask, std::int64_t ns)
{
    LogHeader& log = *h.log;
    const std::size_t bytes = std::size_t(ask.text.size()) * 2;
    const std::size_t size = Align8(sizeof(LogEntryHeader) + bytes);
    if (log.count >= MaxLogEntries || sizeof(LogHeader) + log.used + size > LogBytes)
        return false;
    char* at = Entries(h.log) + log.used;
    const LogEntryHeader e{ask.kind, std::uint32_t(ask.text.size()), ask.number};
    std::memcpy(at, &e, sizeof e);
    std::memcpy(at + sizeof e, ask.text.utf16(), bytes);
    // The entry is complete before it counts: the copy reads the log only
    // after the helper died, possibly in the middle of this.
    __atomic_store_n(&log.used, log.used + size, __ATOMIC_RELEASE);
    __atomic_store_n(&log.count, log.count + 1, __ATOMIC_RELEASE);
    log.ns += ns;
    return log.ns < ReplayBudgetNs;
}

std::vector<Message> ReadLog(const LogHeader* log)
{
    std::vector<Message> entries;
    const char* at = reinterpret_cast<const char*>(log) + sizeof(LogHeader);
    const std::uint64_t count = __atomic_load_n(&log->count, __ATOMIC_ACQUIRE);
    const std::uint64_t used = __atomic_load_n(&log->used, __ATOMIC_ACQUIRE);
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count && offset + sizeof(LogEntryHeader) <= used; ++i) {
        LogEntryHeader e{};
        std::memcpy(&e, at + offset, sizeof e);
        const std::size_t size = Align8(sizeof e + std::size_t(e.chars) * 2);
        if (offset + size > used)
            break;
        Message m;
        m.kind = e.kind;
        m.number = e.timeout;
        m.text =
            QString(reinterpret_cast<const QChar*>(at + offset + sizeof e), qsizetype(e.chars));
        entries.push_back(std::move(m));
        offset += size;
    }
    return entries;
}

enum class Fork { Helper, Failed, Copy };

// Lets the current copy end, empties the log and forks a new copy. In the new
// copy this returns Copy only once the helper has died, *code then being the
// signal that ended it (0 when unknown).
Fork Snapshot(Host& h, int* code)
{
    if (h.guard >= 0) {
        const unsigned char done = 0;
        [[maybe_unused]] const ssize_t n = ::write(h.guard, &done, 1);
        GuardFd = -1;
        ::close(h.guard);
        h.guard = -1;
    }
    h.log->used = 0;
    h.log->count = 0;
    h.log->ns = 0;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return Fork::Failed;
    const pid_t copy = ::fork();
    if (copy < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return Fork::Failed;
    }
    if (copy == 0) {
        ::close(pipeFds[1]);
        unsigned char signal = 0;
        ssize_t n = 0;
        do
            n = ::read(pipeFds[0], &signal, 1);
        while (n < 0 && errno == EINTR);
        ::close(pipeFds[0]);
        if (n == 1 && signal == 0)
            ::_exit(0); // a newer snapshot replaces this one
        *code = n == 1 ? signal : 0;
        h.pid = ::getpid();
        return Fork::Copy;
    }
    ::close(pipeFds[0]);
    h.guard = pipeFds[1];
    GuardFd = pipeFds[1];
    return Fork::Helper;
}

Message TimedEvaluate(Host& h, const Message& ask, std::int64_t* ns)
{
    const std::int64_t t0 = NowNs();
    Message answer = Evaluate(h.engine, ask);
    *ns = NowNs() - t0;
    return answer;
}

// The program closed the socket: the copy is told to end too (it would take
// over otherwise), then the helper ends.
[[noreturn]] void Leave(Host& h)
{
    if (h.guard >= 0) {
        const unsigned char done = 0;
        [[maybe_unused]] const ssize_t n = ::write(h.guard, &done, 1);
    }
    ::_exit(0);
}

// The helper: answers one request after the other until the socket closes.
[[noreturn]] void Serve(Host& h)
{
    int code = 0;
    Fork state = Snapshot(h, &code);
    for (;;) {
        if (state == Fork::Copy) {
#ifdef ORVANE_SANITIZED
            WatchResidentSize();
#endif
            // The helper died. Bring the global scope to where it was, from a
            // snapshot of its own first: if the replay kills this process,
            // that copy replays what was replayed up to then.
            const std::uint64_t busy = h.log->busy;
            const std::vector<Message> entries = ReadLog(h.log);
            state = Snapshot(h, &code);
            if (state == Fork::Copy)
                continue;
            h.log->busy = busy;
            for (const Message& entry : entries) {
                std::int64_t ns = 0;
                TimedEvaluate(h, entry, &ns);
                Append(h, entry, ns);
            }
            h.log->busy = 0;
            if (busy != 0) {
                // The evaluation that was running has not been answered.
                Message fault;
                fault.kind = Fault;
                fault.pid = h.pid;
                fault.seq = busy;
                fault.number = code;
                if (!SendMessage(h.fd, fault))
                    Leave(h);
            }
            if (state == Fork::Failed || h.log->ns >= ReplayBudgetNs)
                state = Snapshot(h, &code);
            continue;
        }
        Message ask;
        if (!ReceiveMessage(h.fd, ask))
            Leave(h);
        h.log->busy = ask.seq;
        if (state == Fork::Failed) {
            state = Snapshot(h, &code);
            if (state == Fork::Copy)
                continue;
            if (state == Fork::Failed) {
                h.log->busy = 0;
                Message error;
                error.kind = AnswerError;
                error.pid = h.pid;
                error.seq = ask.seq;
                error.text = QStringLiteral("Error: the script engine has no resources left");
                if (!SendMessage(h.fd, error))
                    Leave(h);
                continue;
            }
        }
        std::int64_t ns = 0;
        Message answer = TimedEvaluate(h, ask, &ns);
        const bool logged = Append(h, ask, ns);
        h.log->busy = 0;
        answer.pid = h.pid;
        answer.seq = ask.seq;
        if (!SendMessage(h.fd, answer))
            Leave(h);
        if (!logged)
            state = Snapshot(h, &code); // off the caller's path: the answer is out
    }
}

[[noreturn]] void RunHost(int fd)
{
    static int argc = 1;
    static char name[] = "orvane-script";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QJSEngine engine;
    HostEngine = &engine;
    // Mapped before the cap: the log is part of the helper's fixed size.
    void* shared =
        ::mmap(nullptr, LogBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const std::size_t bound = LimitMemory();
    InstallHandlers();
#ifdef ORVANE_SANITIZED
    WatchResidentSize();
#endif

    Message ready;
    ready.kind = Ready;
    ready.pid = ::getpid();
    ready.number = std::int64_t(bound);
    if (shared == MAP_FAILED) {
        ready.kind = AnswerError;
        SendMessage(fd, ready);
        ::_exit(0);
    }
    if (!SendMessage(fd, ready))
        ::_exit(0);
    Host h{engine, fd, static_cast<LogHeader*>(shared), ready.pid};
    Serve(h);
}

// Runs before main: in the helper, main is never reached.
[[gnu::constructor]] void RunHostWhenAsked()
{
    const char* value = std::getenv(HostVariable);
    if (value && std::strcmp(value, "1") == 0)
        RunHost(HostFd);
}

// ---- The program's side ----

#ifdef ORVANE_SANITIZED
std::string WithOption(const char* variable, const std::string& option)
{
    const char* old = std::getenv(variable);
    std::string text = std::string(variable) + '=';
    if (old && *old)
        text += std::string(old) + ':';
    return text + option;
}
#endif

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, int(std::max<long long>(0, left.count())) + 1);
        if (rc > 0)
            return true;
        if (rc == 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

TScriptEngine::TScriptEngine(std::chrono::milliseconds evalTimeout) : Timeout(evalTimeout)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw EScriptError(QStringLiteral("Error: the script engine cannot be started: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Everything the child needs is made before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(HostVariable) + "=1");
#ifdef ORVANE_SANITIZED
    const std::string rss = "hard_rss_limit_mb=" + std::to_string(SanitizedRssLimitMb);
    env.push_back(WithOption("ASAN_OPTIONS", rss));
    env.push_back(WithOption("TSAN_OPTIONS", rss));
#else
    for (const char* v : {"ASAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* old = std::getenv(v))
            env.push_back(std::string(v) + '=' + old);
#endif
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    static char exe[] = "/proc/self/exe";
    static char name[] = "orvane-script";
    char* argv[] = {name, nullptr};
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < HostStack)
        stack.rlim_cur =
            stack.rlim_max == RLIM_INFINITY ? HostStack : std::min(HostStack, stack.rlim_max);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. Its own process group: a
        // terminal's Ctrl+C ends the program, and the helper with its socket.
        ::setpgid(0, 0);
        if (sv[1] == HostFd)
            ::fcntl(HostFd, F_SETFD, 0);
        else
            ::dup2(sv[1], HostFd);
        ::syscall(SYS_close_range, HostFd + 1, ~0U, 0);
        ::setrlimit(RLIMIT_STACK, &stack);
        ::execve(exe, argv, envp.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        throw EScriptError(QStringLiteral("Error: the script engine cannot be started"));
    }
    Socket = sv[0];
    FirstPid = pid;
    Message ready;
    if (!WaitReadable(Socket, std::chrono::steady_clock::now() + std::chrono::seconds(60)) ||
        !ReceiveMessage(Socket, ready) || ready.kind != Ready) {
        ::kill(pid, SIGKILL);
        ::close(Socket);
        ::waitpid(pid, nullptr, 0);
        Socket = -1;
        FirstPid = 0;
        throw EScriptError(QStringLiteral("Error: the script engine did not start"));
    }
    HostPid = ready.pid;
    BoundBytes = std::size_t(ready.number);
}

// Sends one evaluation and waits for its answer, blocked in poll. An engine
// that does not stop at its time-out is killed after KillGrace; its copy then
// answers with the state from before.
QString TScriptEngine::Request(const QString& text, bool asInt, int* number)
{
    RequireEngine();
    if (Broken)
        throw EScriptError(QStringLiteral("Error: the script engine has stopped"));
    Message ask;
    ask.kind = asInt ? AskInt : AskText;
    ask.number = Timeout.count();
    ask.text = text;
    ask.seq = ++Seq;
    if (std::size_t(text.size()) * 2 > MaxPayload)
        throw EScriptError(QStringLiteral("Error: the script text is too long"));
    if (!SendMessage(Socket, ask)) {
        Broken = true;
        throw EScriptError(QStringLiteral("Error: the script engine has stopped"));
    }
    bool killed = false;
    auto deadline = std::chrono::steady_clock::now() + Timeout + KillGrace;
    Message answer;
    do {
        while (!WaitReadable(Socket, deadline)) {
            if (killed) {
                Broken = true;
                throw EScriptError(QStringLiteral("Error: the script engine has stopped"));
            }
            ::kill(pid_t(HostPid), SIGKILL);
            killed = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        }
        if (!ReceiveMessage(Socket, answer)) {
            Broken = true;
            throw EScriptError(QStringLiteral("Error: the script engine has stopped"));
        }
        // An answer to an earlier request that was given up is passed over.
    } while (answer.seq != ask.seq);
    if (answer.kind == Fault) {
        if (HostPid == FirstPid) {
            ::waitpid(pid_t(FirstPid), nullptr, 0);
            FirstPid = 0;
        }
        HostPid = answer.pid;
        throw EScriptError(killed ? TimeoutText(Timeout.count()) : FaultText(answer.number));
    }
    HostPid = answer.pid;
    if (answer.kind == AnswerError)
        throw EScriptError(answer.text);
    if (number)
        *number = int(answer.number);
    return answer.text;
}

TScriptEngine::TScriptEngine(Unavail, const QString& reason) : UnavailableReason(reason) {}

std::unique_ptr<TScriptEngine> TScriptEngine::Unavailable(const QString& reason)
{
    return std::unique_ptr<TScriptEngine>(new TScriptEngine(Unavail{}, reason));
}

TScriptEngine::~TScriptEngine()
{
    if (Socket >= 0)
        ::close(Socket); // the helper ends when it reads the end
    if (FirstPid)
        ::waitpid(pid_t(FirstPid), nullptr, 0);
}

bool TScriptEngine::Available() const
{
    return Socket >= 0;
}

void TScriptEngine::LoadScript(const QString& path)
{
    RequireEngine();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EFileError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        throw EFileError(QStringLiteral("GBK text decoding is not available"));
    const QString text = decoder.decode(bytes);
    try {
        Eval(text);
    } catch (const EScriptError&) {
        // An error in the script itself is ignored; what it defined before the
        // error stays defined.
    }
}

void TScriptEngine::RequireEngine() const
{
    if (Socket < 0)
        throw EScriptError(QStringLiteral("No script engine: %1").arg(UnavailableReason));
}

QString TScriptEngine::Eval(const QString& text)
{
    return Request(text, false, nullptr);
}

int TScriptEngine::EvalInt(const QString& text)
{
    int number = 0;
    Request(text, true, &number);
    return number;
}

void TScriptEngine::SetHexInput(const QString& value)
{
    Assign("hexinput", value);
}

void TScriptEngine::SetAscInput(const QString& value)
{
    Assign("ascinput", value);
}

void TScriptEngine::Assign(const char* name, const QString& value)
{
    Eval(QLatin1String(name) + QLatin1Char('=') + JsStringLiteral(value));
}

QString JsStringLiteral(const QString& value)
{
    QString literal;
    literal.reserve(value.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"') {
            literal += QLatin1Char('\\');
            literal += c;
        } else if (u == u'\r') {
            literal += QLatin1String("\\r");
        } else if (u == u'\n') {
            literal += QLatin1String("\\n");
        } else if (u >= 0x20 && u < 0x7F) {
            literal += c;
        } else {
            literal += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

} // namespace orvane
