#pragma once
// Locks the decoder processes in: the parent once it has loaded the image
// library, each photo's worker once it holds its photo open. A photo that
// takes over a worker can then do nothing but read the photo it was given and
// answer on its socket. A listing's worker reads no photo: it lists under the
// parent's rules.

#include "contract/result.h"

#include <QByteArray>
#include <QList>

// A process locked in, or why it could not be.
struct LockedIn {
    int landlock_abi = 0; // the kernel's Landlock version; 0 when it has none
};
using SandboxOutcome = Result<LockedIn>;

// no_new_privs, resource limits, Landlock where the kernel has it (nothing
// may be written), then the parent's system-call filter: it may fork and
// talk to the window, and its workers may open files read-only and list
// folders.
SandboxOutcome enter_parent_sandbox();

// In a worker forked from a locked parent, once it holds its photo: Landlock
// refuses reading and listing too, and the worker's own filter refuses any
// open, any new process and any signal to another process. Nothing that is
// refused here can be granted again.
SandboxOutcome enter_worker_sandbox();

// The system-call filters as rules, to check them on an architecture this
// machine cannot run.
enum class SandboxRole { Parent, Worker };

// A role's filter built for an architecture (a libseccomp token, such as
// SCMP_ARCH_AARCH64), written out as libseccomp's pseudo-code.
Result<QByteArray> filter_pseudo_code(SandboxRole role, quint32 architecture);

// Every call a role's filter has a rule for, on whichever architecture has it.
QList<QByteArray> filter_call_names(SandboxRole role);
