// What the photo decoder may do once it has started: read files, decode them,
// and answer on the socket it was given. Everything below is a permission,
// with the reason it is needed; whatever is not granted here is refused.

#include "decoder/sandbox.h"

#include <QList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Resource limits.
// No core file: a crashed decoder would write one of the photo's memory.
// No file may grow: the decoder writes only to its socket.
// Few descriptors: the socket, /dev/null, the photo being read.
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

QString system_error(const char *what, int code)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(code)));
}

QString set_limits()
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
    return {};
}

// Landlock: the file system is read-only to the decoder. Reading stays open
// everywhere, since a photo may be a link to a file anywhere; writing,
// truncating, creating, removing, renaming, linking and executing are refused
// everywhere. Newer kernels also refuse TCP and signals or abstract sockets
// that leave the decoder's own domain.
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

QString restrict_files(int abi)
{
    if (abi < 1)
        return {};
    __u64 fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR
               | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR
               | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO
               | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    size_t size = sizeof(__u64);
    RulesetAttributes attributes{};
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
    return done == 0 ? QString() : system_error("Landlock", code);
}

// The system-call filter, an allow-list. A call that is not listed fails with
// ENOSYS, as on a kernel that lacks it, so a library that merely probes for
// something newer goes on as it would there. The calls that only a decoder
// taken over by a photo would make end the process at once instead, which
// shows as that one photo failing.
struct Rule {
    int call;
    QList<scmp_arg_cmp> conditions;
};

QList<Rule> allowed_calls(pid_t self)
{
    const scmp_arg_cmp read_only =
        SCMP_A2_32(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND, O_RDONLY);
    return {
        // Reading the photo: opened read-only, looked at, read.
        {SCMP_SYS(openat), {read_only}},
        {SCMP_SYS(open), {SCMP_A1_32(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND, O_RDONLY)}},
        {SCMP_SYS(read), {}},
        {SCMP_SYS(pread64), {}},
        {SCMP_SYS(readv), {}},
        {SCMP_SYS(lseek), {}},
        {SCMP_SYS(fstat), {}},
        {SCMP_SYS(newfstatat), {}},
        {SCMP_SYS(statx), {}},
        {SCMP_SYS(stat), {}},
        {SCMP_SYS(lstat), {}},
        {SCMP_SYS(readlink), {}},
        {SCMP_SYS(getdents64), {}},
        {SCMP_SYS(access), {}},
        {SCMP_SYS(faccessat), {}},
        {SCMP_SYS(faccessat2), {}},
        {SCMP_SYS(close), {}},
        // libvips reads from its own copy of the photo's descriptor.
        {SCMP_SYS(dup), {}},
        // Descriptor flags only: handing signals to another process through
        // a descriptor (F_SETOWN, F_SETSIG) is not among them.
        {SCMP_SYS(fcntl), {SCMP_A1_32(SCMP_CMP_EQ, F_GETFD)}},
        {SCMP_SYS(fcntl), {SCMP_A1_32(SCMP_CMP_EQ, F_SETFD)}},
        {SCMP_SYS(fcntl), {SCMP_A1_32(SCMP_CMP_EQ, F_GETFL)}},
        {SCMP_SYS(fcntl), {SCMP_A1_32(SCMP_CMP_EQ, F_SETFL)}},
        {SCMP_SYS(fcntl), {SCMP_A1_32(SCMP_CMP_EQ, F_DUPFD_CLOEXEC)}},
        // Whether a descriptor is a terminal, which the C library asks.
        {SCMP_SYS(ioctl), {SCMP_A1_32(SCMP_CMP_EQ, TCGETS)}},
        // Answering: the reply goes out on the socket it already has.
        {SCMP_SYS(write), {}},
        {SCMP_SYS(writev), {}},
        // Memory for the decoded pixels and the allocator's bookkeeping.
        {SCMP_SYS(brk), {}},
        {SCMP_SYS(mmap), {}},
        {SCMP_SYS(munmap), {}},
        {SCMP_SYS(mremap), {}},
        {SCMP_SYS(mprotect), {}},
        {SCMP_SYS(madvise), {}},
        // libvips's worker threads: threads of this process, never a new
        // process. clone3 hides its flags from the filter, so it is left
        // out; the C library then falls back to clone.
        {SCMP_SYS(clone), {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)}},
        {SCMP_SYS(futex), {}},
        {SCMP_SYS(set_robust_list), {}},
        {SCMP_SYS(rseq), {}},
        {SCMP_SYS(sched_yield), {}},
        {SCMP_SYS(sched_getaffinity), {}},
        {SCMP_SYS(gettid), {}},
        // Worker threads are named, for a debugger's list.
        {SCMP_SYS(prctl), {SCMP_A0_32(SCMP_CMP_EQ, PR_SET_NAME)}},
        {SCMP_SYS(getpid), {}},
        {SCMP_SYS(exit), {}},
        {SCMP_SYS(exit_group), {}},
        // Signals within the process: a thread's signal mask, abort().
        {SCMP_SYS(rt_sigprocmask), {}},
        {SCMP_SYS(rt_sigaction), {}},
        {SCMP_SYS(rt_sigreturn), {}},
        {SCMP_SYS(sigaltstack), {}},
        {SCMP_SYS(tgkill), {SCMP_A0_32(SCMP_CMP_EQ, uint32_t(self))}},
        {SCMP_SYS(kill), {SCMP_A0_32(SCMP_CMP_EQ, uint32_t(self))}},
        // Its own limits may be read, not raised.
        {SCMP_SYS(prlimit64), {SCMP_A0_32(SCMP_CMP_EQ, 0), SCMP_A2_64(SCMP_CMP_EQ, 0)}},
        // Clocks, waits and the library's start-up questions.
        {SCMP_SYS(clock_gettime), {}},
        {SCMP_SYS(clock_getres), {}},
        {SCMP_SYS(gettimeofday), {}},
        {SCMP_SYS(clock_nanosleep), {}},
        {SCMP_SYS(nanosleep), {}},
        {SCMP_SYS(poll), {}},
        {SCMP_SYS(ppoll), {}},
        {SCMP_SYS(restart_syscall), {}},
        {SCMP_SYS(getrandom), {}},
        {SCMP_SYS(uname), {}},
        {SCMP_SYS(sysinfo), {}},
        {SCMP_SYS(getuid), {}},
        {SCMP_SYS(geteuid), {}},
        {SCMP_SYS(getgid), {}},
        {SCMP_SYS(getegid), {}},
        {SCMP_SYS(getcwd), {}},
    };
}

// What only an attack would try: reaching out (sockets), running or
// starting anything, reaching into another process, kernel attack surface.
QList<Rule> fatal_calls(pid_t self)
{
    QList<Rule> rules;
    for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                     SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(sendto), SCMP_SYS(sendmsg), SCMP_SYS(sendmmsg),
                     SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
                     SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_open),
                     SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(io_uring_setup),
                     SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(bpf), SCMP_SYS(mount),
                     SCMP_SYS(umount2), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(perf_event_open),
                     SCMP_SYS(userfaultfd), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key),
                     SCMP_SYS(chroot), SCMP_SYS(pivot_root), SCMP_SYS(tkill), SCMP_SYS(rt_sigqueueinfo),
                     SCMP_SYS(rt_tgsigqueueinfo)})
        rules.append(Rule{call, {}});
    // A new process, whatever way clone is asked for it.
    rules.append(Rule{SCMP_SYS(clone), {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)}});
    // Signals to anyone else.
    rules.append(Rule{SCMP_SYS(kill), {SCMP_A0_32(SCMP_CMP_NE, uint32_t(self))}});
    rules.append(Rule{SCMP_SYS(tgkill), {SCMP_A0_32(SCMP_CMP_NE, uint32_t(self))}});
    // Typing into a terminal.
    rules.append(Rule{SCMP_SYS(ioctl), {SCMP_A1_32(SCMP_CMP_EQ, TIOCSTI)}});
    return rules;
}

QString filter_calls()
{
    const pid_t self = ::getpid();
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
    if (!filter)
        return QStringLiteral("seccomp: cannot make a filter");
    int error = 0;
    for (const Rule &rule : allowed_calls(self))
        if (!error)
            error = seccomp_rule_add_exact_array(filter, SCMP_ACT_ALLOW, rule.call, unsigned(rule.conditions.size()),
                                                 rule.conditions.constData());
    for (const Rule &rule : fatal_calls(self))
        if (!error)
            error = seccomp_rule_add_exact_array(filter, SCMP_ACT_KILL_PROCESS, rule.call,
                                                 unsigned(rule.conditions.size()), rule.conditions.constData());
    if (!error)
        error = seccomp_load(filter);
    seccomp_release(filter);
    return error ? system_error("seccomp", -error) : QString();
}

} // namespace

SandboxOutcome enter_sandbox()
{
    SandboxOutcome outcome;
    // Nothing started from here on could gain rights, and both Landlock and
    // the filter need this to be set by a process without privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        outcome.error = system_error("no_new_privs", errno);
        return outcome;
    }
    outcome.error = set_limits();
    if (!outcome.error.isEmpty())
        return outcome;
    outcome.landlock_abi = landlock_version();
    outcome.error = restrict_files(outcome.landlock_abi);
    if (!outcome.error.isEmpty())
        return outcome;
    outcome.error = filter_calls();
    return outcome;
}
