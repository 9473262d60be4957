// without_namespaces [--no-landlock] PROGRAM ARGS...: runs PROGRAM as a machine that refuses
// user namespaces would (Docker's default seccomp profile: unshare and a namespace clone fail
// with EPERM, clone3 with ENOSYS), and with --no-landlock as a kernel without Landlock (ENOSYS).
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void refuse(std::vector<sock_filter>& program, unsigned call, unsigned error) {
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool no_landlock = argc > 1 && std::strcmp(argv[1], "--no-landlock") == 0;
  if (no_landlock) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: without_namespaces [--no-landlock] PROGRAM ARGS...\n");
    return 2;
  }
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  refuse(program, __NR_unshare, EPERM);
  refuse(program, __NR_clone3, ENOSYS);
  // clone with CLONE_NEWUSER: its flags are the first argument.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  if (no_landlock) {
    refuse(program, __NR_landlock_create_ruleset, ENOSYS);
    refuse(program, __NR_landlock_add_rule, ENOSYS);
    refuse(program, __NR_landlock_restrict_self, ENOSYS);
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("without_namespaces: seccomp");
    return 2;
  }
  ::execv(argv[first], argv + first);
  std::perror("without_namespaces: exec");
  return 127;
}
