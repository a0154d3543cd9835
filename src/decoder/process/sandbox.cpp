// What the decoder processes may do. The parent, locked in once it has
// loaded the image library, may fork workers and talk to the window; a
// photo's worker, locked in further once it holds its photo open, may only
// decode what it holds and answer on the socket it was given, under both sets
// of rules. A listing's worker lists its folder under the parent's.
// Everything below is a permission, with the reason it is needed; whatever is
// not granted here is refused.

#include "decoder/process/sandbox.h"
#include "contract/system_error.h"

#include <QList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <memory>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// Resource limits.
// No core file: a crashed decoder would write one of the photo's memory.
// No file may grow: the decoder writes only to its socket.
// Few descriptors: the sockets, /dev/null, the photo being read.
constexpr rlim_t MAX_DESCRIPTORS = 32;
// Address space: the largest photo accepted (250 megapixels) decoded whole,
// as the BMP reader may, takes 1 GB; its copies and the decoding libraries'
// threads stay far below this.
constexpr rlim_t MAX_ADDRESS_SPACE = rlim_t(8) << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

Failure system_error(const char *what, int code)
{
    return {QLatin1String(what) + QStringLiteral(": ") + system_text(code)};
}

Status set_limits()
{
    struct Limit {
        int resource;
        rlim_t value;
        const char *name;
    };
    QList<Limit> limits{{RLIMIT_CORE, 0, "no core files"},
                        {RLIMIT_FSIZE, 0, "no file size"},
                        {RLIMIT_NOFILE, MAX_DESCRIPTORS, "descriptor limit"}};
    // AddressSanitizer reserves terabytes of address space for its shadow.
    if (!ADDRESS_SANITIZER)
        limits.append({RLIMIT_AS, MAX_ADDRESS_SPACE, "address-space limit"});
    for (const Limit &limit : limits) {
        const rlimit value{limit.value, limit.value};
        if (::setrlimit(limit.resource, &value) != 0)
            return system_error(limit.name, errno);
    }
    return succeeded();
}

// Landlock. For the parent the file system is read-only: its workers open
// their photos before they lock themselves in, and a photo may be a link to a
// file anywhere. Writing, truncating, creating, removing, renaming, linking
// and executing are refused everywhere. A worker that holds its photo adds
// reading and listing to that: from then on it can open nothing at all.
// Newer kernels also refuse TCP and signals or abstract sockets that leave
// the process's own domain: a worker cannot signal its parent or the window.
//
// Debian 12's headers know Landlock only up to version 2; the later rights
// are spelled out here as the kernel defines them.
constexpr __u64 FS_TRUNCATE = 1ULL << 14;  // version 3
constexpr __u64 FS_IOCTL_DEV = 1ULL << 15; // version 5
constexpr __u64 NET_BIND_TCP = 1ULL << 0;  // version 4
constexpr __u64 NET_CONNECT_TCP = 1ULL << 1;
constexpr __u64 SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0; // version 6
constexpr __u64 SCOPE_SIGNAL = 1ULL << 1;

struct RulesetAttributes {
    __u64 handled_access_fs;
    __u64 handled_access_net;
    __u64 scoped;
};

int landlock_version()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

// What Landlock refuses besides writing: reading and listing too, for a
// worker that holds its photo.
enum class Reading { Allowed, Refused };

Status restrict_files(int abi, Reading reading)
{
    if (abi < 1)
        return succeeded();
    __u64 fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR
               | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR
               | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO
               | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    size_t size = sizeof(__u64);
    RulesetAttributes attributes{};
    if (reading == Reading::Refused)
        fs |= LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    if (abi >= 2)
        fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        fs |= FS_TRUNCATE;
    if (abi >= 5)
        fs |= FS_IOCTL_DEV;
    if (abi >= 4) {
        attributes.handled_access_net = NET_BIND_TCP | NET_CONNECT_TCP;
        size = offsetof(RulesetAttributes, scoped);
    }
    if (abi >= 6) {
        attributes.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
        size = sizeof attributes;
    }
    attributes.handled_access_fs = fs;
    // No rule is added: what the ruleset handles is refused beneath every path.
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0)
        return system_error("Landlock ruleset", errno);
    const long done = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int code = errno;
    ::close(ruleset);
    if (done != 0)
        return system_error("Landlock", code);
    return succeeded();
}

// The system-call filters, allow-lists. A call that is not listed fails with
// ENOSYS, as on a kernel that lacks it, so a library that merely probes for
// something newer goes on as it would there. The calls that only a process
// taken over by a photo would make end it at once instead, which shows as
// that one photo failing. A worker runs under the parent's filter and its
// own, and a call must pass both.
//
// Calls are named, not numbered: each architecture numbers them its own way,
// and some have only the newer form of a call (arm64 has openat, ppoll,
// newfstatat, faccessat, readlinkat and clone, and no open, poll, stat,
// access, readlink or fork). Both forms are listed where they differ; a call
// the architecture lacks is nothing to allow or refuse and is passed over.
struct Rule {
    const char *call;
    QList<scmp_arg_cmp> conditions;
};

using Role = SandboxRole;

// What decoding a photo needs, in the worker; the parent's filter lets all of
// it through as well, since its workers run under it.
QList<Rule> decoding_calls()
{
    return {
        // Reading the photo it holds: looked at, read.
        {"read", {}},
        {"pread64", {}},
        {"readv", {}},
        {"lseek", {}},
        {"fstat", {}},
        {"close", {}},
        // libvips reads from its own copy of the photo's descriptor.
        {"dup", {}},
        // Descriptor flags only: handing signals to another process through
        // a descriptor (F_SETOWN, F_SETSIG) is not among them.
        {"fcntl", {SCMP_A1_32(SCMP_CMP_EQ, F_GETFD)}},
        {"fcntl", {SCMP_A1_32(SCMP_CMP_EQ, F_SETFD)}},
        {"fcntl", {SCMP_A1_32(SCMP_CMP_EQ, F_GETFL)}},
        {"fcntl", {SCMP_A1_32(SCMP_CMP_EQ, F_SETFL)}},
        {"fcntl", {SCMP_A1_32(SCMP_CMP_EQ, F_DUPFD_CLOEXEC)}},
        // Whether a descriptor is a terminal, which the C library asks.
        {"ioctl", {SCMP_A1_32(SCMP_CMP_EQ, TCGETS)}},
        // Answering: the reply goes out on the socket it already has.
        {"write", {}},
        {"writev", {}},
        // A pipe within the process: the sanitizers of a test build find out
        // through one whether memory can be read.
        {"pipe2", {}},
        // Memory for the decoded pixels and the allocator's bookkeeping.
        {"brk", {}},
        {"mmap", {}},
        {"munmap", {}},
        {"mremap", {}},
        {"mprotect", {}},
        {"madvise", {}},
        // libvips's worker threads: threads of this process, never a new
        // process. clone3 hides its flags from the filter, so it is left
        // out; the C library then falls back to clone.
        {"clone", {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)}},
        {"futex", {}},
        {"set_robust_list", {}},
        {"rseq", {}},
        {"sched_yield", {}},
        {"sched_getaffinity", {}},
        {"gettid", {}},
        // Worker threads are named, for a debugger's list.
        {"prctl", {SCMP_A0_32(SCMP_CMP_EQ, PR_SET_NAME)}},
        {"getpid", {}},
        {"exit", {}},
        {"exit_group", {}},
        // Signals within the process: a thread's signal mask, abort().
        {"rt_sigprocmask", {}},
        {"rt_sigaction", {}},
        {"rt_sigreturn", {}},
        {"sigaltstack", {}},
        // Its own limits may be read, not raised.
        {"prlimit64", {SCMP_A0_32(SCMP_CMP_EQ, 0), SCMP_A2_64(SCMP_CMP_EQ, 0)}},
        // Clocks, waits and the library's start-up questions.
        {"clock_gettime", {}},
        {"clock_getres", {}},
        {"gettimeofday", {}},
        {"clock_nanosleep", {}},
        {"nanosleep", {}},
        {"ppoll", {}},
        {"poll", {}},
        {"restart_syscall", {}},
        {"getrandom", {}},
        {"uname", {}},
        {"sysinfo", {}},
        {"getuid", {}},
        {"geteuid", {}},
        {"getgid", {}},
        {"getegid", {}},
        {"getcwd", {}},
    };
}

QList<Rule> allowed_calls(Role role, pid_t self)
{
    QList<Rule> rules = decoding_calls();
    if (role == Role::Worker) {
        // Looking at the descriptor it holds, never at a path: the C
        // library's fstat asks with an empty path.
        rules.append({"newfstatat", {SCMP_A3_32(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)}});
        rules.append({"statx", {SCMP_A2_32(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)}});
        // Signals to itself only (abort()).
        rules.append({"tgkill", {SCMP_A0_32(SCMP_CMP_EQ, uint32_t(self))}});
        rules.append({"kill", {SCMP_A0_32(SCMP_CMP_EQ, uint32_t(self))}});
        return rules;
    }
    const auto read_only = [](int argument) {
        return scmp_arg_cmp{unsigned(argument), SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND,
                            O_RDONLY};
    };
    rules += QList<Rule>{
        // A worker opens its photo before it locks itself in, read-only, or
        // lists the photo folder; the parent reads its own thread count
        // before each fork. The older forms of these calls go with them,
        // where the architecture still has them.
        {"openat", {read_only(2)}},
        {"open", {read_only(1)}},
        {"getdents64", {}},
        {"newfstatat", {}},
        {"statx", {}},
        {"stat", {}},
        {"lstat", {}},
        {"readlinkat", {}},
        {"readlink", {}},
        {"faccessat", {}},
        {"faccessat2", {}},
        {"access", {}},
        // Forking workers, waiting for their ends, and ending one the window
        // gave up on. Landlock keeps signals within the parent's own domain,
        // which its workers are in and the window is not. The C library
        // forks with clone, without CLONE_THREAD, on every architecture.
        {"clone", {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)}},
        {"wait4", {}},
        {"kill", {SCMP_A0_32(SCMP_CMP_GT, 0)}},
        {"tgkill", {SCMP_A0_32(SCMP_CMP_GT, 0)}},
        {"getppid", {}},
        {"prctl", {SCMP_A0_32(SCMP_CMP_EQ, PR_SET_PDEATHSIG)}},
        // The window's messages, a worker's socket passed with them.
        {"recvmsg", {}},
        {"sendmsg", {}},
        // A worker locks itself in further under this filter: Landlock and a
        // filter of its own can only take rights away.
        {"landlock_create_ruleset", {}},
        {"landlock_restrict_self", {}},
        {"seccomp", {}},
        {"prctl", {SCMP_A0_32(SCMP_CMP_EQ, PR_SET_NO_NEW_PRIVS)}},
        {"prctl", {SCMP_A0_32(SCMP_CMP_EQ, PR_GET_NO_NEW_PRIVS)}},
    };
    return rules;
}

// What only an attack would try: reaching out (sockets), running or
// starting anything, reaching into another process, kernel attack surface.
// fork and vfork exist only on some architectures; elsewhere the same is
// asked of clone, which the rules below take care of in a worker.
QList<Rule> fatal_calls(Role role, pid_t self)
{
    QList<Rule> rules;
    for (const char *call :
         {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "sendto", "sendmmsg", "execve",
          "execveat", "fork", "vfork", "ptrace", "process_vm_readv", "process_vm_writev", "pidfd_open",
          "pidfd_getfd", "pidfd_send_signal", "io_uring_setup", "io_uring_enter", "io_uring_register", "bpf",
          "mount", "umount2", "unshare", "setns", "perf_event_open", "userfaultfd", "keyctl", "add_key",
          "request_key", "chroot", "pivot_root", "tkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        rules.append(Rule{call, {}});
    // Typing into a terminal.
    rules.append(Rule{"ioctl", {SCMP_A1_32(SCMP_CMP_EQ, TIOCSTI)}});
    if (role == Role::Parent) {
        // Process groups and everyone at once.
        rules.append(Rule{"kill", {SCMP_A0_32(SCMP_CMP_LE, 0)}});
        return rules;
    }
    // A new process, whatever way clone is asked for it.
    rules.append(Rule{"clone", {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)}});
    // Signals to anyone else.
    rules.append(Rule{"kill", {SCMP_A0_32(SCMP_CMP_NE, uint32_t(self))}});
    rules.append(Rule{"tgkill", {SCMP_A0_32(SCMP_CMP_NE, uint32_t(self))}});
    // Talking over sockets other than by reading and writing the one it has.
    rules.append(Rule{"sendmsg", {}});
    rules.append(Rule{"recvmsg", {}});
    return rules;
}

// A worker that holds its photo opens nothing more, by any of these.
constexpr const char *WORKER_REFUSED_OPENS[] = {"open", "openat", "openat2"};

// A filter being built, released when it goes.
using Filter = std::unique_ptr<std::remove_pointer_t<scmp_filter_ctx>, decltype(&seccomp_release)>;

// Builds the filter of a role for the process whose id is self, for this
// machine's architecture or, to check the rules where they cannot be loaded,
// for another (a libseccomp token).
Result<Filter> make_filter(Role role, pid_t self, uint32_t architecture = SCMP_ARCH_NATIVE)
{
    Filter filter(seccomp_init(SCMP_ACT_ERRNO(ENOSYS)), seccomp_release);
    if (!filter)
        return Failure{QStringLiteral("seccomp: cannot make a filter")};
    if (architecture != SCMP_ARCH_NATIVE && architecture != seccomp_arch_native()) {
        if (const int error = seccomp_arch_add(filter.get(), architecture))
            return system_error("seccomp: another architecture", -error);
        if (const int error = seccomp_arch_remove(filter.get(), SCMP_ARCH_NATIVE))
            return system_error("seccomp: another architecture", -error);
    }
    const auto add = [&](uint32_t action, const Rule &rule) {
        // A name libseccomp does not know at all is a mistake in the table;
        // one it knows but the architecture lacks is passed over.
        const int there = seccomp_syscall_resolve_name_arch(architecture, rule.call);
        if (there == __NR_SCMP_ERROR)
            return -EINVAL;
        if (there < 0)
            return 0;
        // A rule is numbered as on this machine; libseccomp carries it over
        // by name to the filter's architecture.
        return seccomp_rule_add_exact_array(filter.get(), action, seccomp_syscall_resolve_name(rule.call),
                                            unsigned(rule.conditions.size()), rule.conditions.constData());
    };
    int error = 0;
    for (const Rule &rule : allowed_calls(role, self))
        if (!error)
            error = add(SCMP_ACT_ALLOW, rule);
    for (const Rule &rule : fatal_calls(role, self))
        if (!error)
            error = add(SCMP_ACT_KILL_PROCESS, rule);
    // A worker that holds its photo opens nothing more. Refused rather than
    // fatal: a library that looks for a file of its own then does without it.
    if (role == Role::Worker)
        for (const char *call : WORKER_REFUSED_OPENS)
            if (!error)
                error = add(SCMP_ACT_ERRNO(EACCES), Rule{call, {}});
    if (error)
        return system_error("seccomp", -error);
    return filter;
}

Status filter_calls(Role role)
{
    Result<Filter> filter = make_filter(role, ::getpid());
    if (const Failure *failure = failed(filter))
        return *failure;
    if (const int error = seccomp_load(std::get<Filter>(filter).get()))
        return system_error("seccomp", -error);
    return succeeded();
}

// Building a filter takes libseccomp milliseconds, more than all the rest of
// a small photo's decode. The parent builds the worker's once, as a program
// for the kernel, with a stand-in for the worker's own process id; a worker
// puts its id in its place and loads it at once. No process has that id:
// they stop far below it.
constexpr quint32 SELF_STAND_IN = 0x7ffffff5;

std::vector<sock_filter> &worker_program()
{
    static std::vector<sock_filter> program;
    return program;
}

// What libseccomp writes out of a filter: the kernel's program or its
// pseudo-code. Either is far smaller than a pipe holds.
Result<QByteArray> exported(const Filter &filter, int (*exporter)(const scmp_filter_ctx, int))
{
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return system_error("seccomp", errno);
    const int error = exporter(filter.get(), pipe[1]);
    ::close(pipe[1]);
    QByteArray bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe[0], chunk, sizeof chunk)) > 0)
        bytes.append(chunk, n);
    ::close(pipe[0]);
    if (error)
        return system_error("seccomp", -error);
    return bytes;
}

Status prepare_worker_program()
{
    Result<Filter> filter = make_filter(Role::Worker, pid_t(SELF_STAND_IN));
    if (const Failure *failure = failed(filter))
        return *failure;
    const Result<QByteArray> program = exported(std::get<Filter>(filter), seccomp_export_bpf);
    if (const Failure *failure = failed(program))
        return *failure;
    const QByteArray &bytes = std::get<QByteArray>(program);
    if (bytes.isEmpty() || bytes.size() % qsizetype(sizeof(sock_filter)) != 0)
        return Failure{QStringLiteral("seccomp: the worker's filter came out as %1 bytes").arg(bytes.size())};
    worker_program().resize(size_t(bytes.size()) / sizeof(sock_filter));
    std::memcpy(worker_program().data(), bytes.constData(), size_t(bytes.size()));
    return succeeded();
}

Status load_worker_program()
{
    std::vector<sock_filter> program = worker_program();
    const quint32 self = quint32(::getpid());
    for (sock_filter &instruction : program)
        if (instruction.k == SELF_STAND_IN)
            instruction.k = self;
    const sock_fprog whole{static_cast<unsigned short>(program.size()), program.data()};
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &whole) != 0)
        return system_error("seccomp", errno);
    return succeeded();
}

} // namespace

SandboxOutcome enter_parent_sandbox()
{
    // Nothing started from here on could gain rights, and both Landlock and
    // the filter need this to be set by a process without privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return system_error("no_new_privs", errno);
    if (const Status limits = set_limits(); failed(limits))
        return *failed(limits);
    const LockedIn locked{landlock_version()};
    if (const Status files = restrict_files(locked.landlock_abi, Reading::Allowed); failed(files))
        return *failed(files);
    if (const Status program = prepare_worker_program(); failed(program))
        return *failed(program);
    if (const Status calls = filter_calls(Role::Parent); failed(calls))
        return *failed(calls);
    return locked;
}

SandboxOutcome enter_worker_sandbox()
{
    const LockedIn locked{landlock_version()};
    if (const Status files = restrict_files(locked.landlock_abi, Reading::Refused); failed(files))
        return *failed(files);
    // Set by the parent, or by a process that stands in for one.
    if (!::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return system_error("no_new_privs", errno);
    if (const Status calls = worker_program().empty() ? filter_calls(Role::Worker) : load_worker_program();
        failed(calls))
        return *failed(calls);
    return locked;
}

Result<QByteArray> filter_pseudo_code(SandboxRole role, quint32 architecture)
{
    const Result<Filter> filter = make_filter(role, pid_t(SELF_STAND_IN), architecture);
    if (const Failure *failure = failed(filter))
        return *failure;
    return exported(std::get<Filter>(filter), seccomp_export_pfc);
}

QList<QByteArray> filter_call_names(SandboxRole role)
{
    QList<QByteArray> names;
    const auto note = [&](const char *call) {
        if (!names.contains(call))
            names.append(call);
    };
    for (const QList<Rule> &rules : {allowed_calls(role, 1), fatal_calls(role, 1)})
        for (const Rule &rule : rules)
            note(rule.call);
    if (role == SandboxRole::Worker)
        for (const char *call : WORKER_REFUSED_OPENS)
            note(call);
    return names;
}
