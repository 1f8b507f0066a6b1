/* SPDX-License-Identifier: MIT */
/* Runs a program with one of its hardening calls refused by the kernel, as a sandbox or a
 * hardened kernel might refuse it:
 *   deny_hardening prctl PROGRAM [ARG...]      prctl(PR_SET_DUMPABLE, ...) fails with EPERM
 *   deny_hardening setrlimit PROGRAM [ARG...]  setting RLIMIT_CORE fails with EPERM
 * Reading the limit stays allowed. Ends with 77 where the filter cannot be made (not x86-64). */

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define DENY BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)

int main(int argc, char** argv)
{
#if defined(__x86_64__)
    if (argc < 3) {
        fputs("usage: deny_hardening prctl|setrlimit PROGRAM [ARG...]\n", stderr);
        return 64;
    }
    struct sock_filter prctlFilter[] = {
        LOAD(arch),    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0), ALLOW,
        LOAD(nr),      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 1, 0),        ALLOW,
        LOAD(args[0]), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_DUMPABLE, 1, 0),   ALLOW,
        DENY,
    };
    /* prlimit64(pid, RLIMIT_CORE, new, old) with a new limit, and setrlimit(RLIMIT_CORE, ...). */
    struct sock_filter rlimitFilter[] = {
        LOAD(arch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        ALLOW,
        LOAD(nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setrlimit, 0, 3),
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RLIMIT_CORE, 10, 0),
        ALLOW,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prlimit64, 1, 0),
        ALLOW,
        LOAD(args[1]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RLIMIT_CORE, 1, 0),
        ALLOW,
        LOAD(args[2]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        DENY,
        ALLOW,
    };
    struct sock_fprog program;
    if (strcmp(argv[1], "prctl") == 0) {
        program.len = sizeof prctlFilter / sizeof prctlFilter[0];
        program.filter = prctlFilter;
    } else if (strcmp(argv[1], "setrlimit") == 0) {
        program.len = sizeof rlimitFilter / sizeof rlimitFilter[0];
        program.filter = rlimitFilter;
    } else {
        fprintf(stderr, "deny_hardening: no such call to deny: %s\n", argv[1]);
        return 64;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fprintf(stderr, "deny_hardening: cannot install the filter: %s\n", strerror(errno));
        return 77;
    }
    execv(argv[2], argv + 2);
    fprintf(stderr, "deny_hardening: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;
#else
    (void)argc;
    (void)argv;
    fputs("deny_hardening: the filter is written for x86-64 only\n", stderr);
    return 77;
#endif
}
