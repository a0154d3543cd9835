#pragma once
// Locks the decoder process in before it reads its first request, so that a
// photo that takes over the decoder can still do nothing but read files and
// answer on the socket it was given.

#include <QString>

struct SandboxOutcome {
    QString error;       // why the process could not be locked in; empty when it is
    int landlock_abi = 0; // the kernel's Landlock version; 0 when it has none
};

// no_new_privs, resource limits, Landlock where the kernel has it, then the
// system-call filter. Nothing that is refused here can be granted again.
SandboxOutcome enter_sandbox();
