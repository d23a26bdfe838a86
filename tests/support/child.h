// Runs a check in a forked child: for checks that must run without root's privileges, and for
// calls that might never return.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace zelvora::testing {

// Runs `check` in a forked child and gives the text it returns; the empty text means it passed.
// With `drop_root`, a child running as root first becomes nobody, so that permission checks apply.
// With `deadline_seconds`, a child still running after that long is ended.
inline std::string run_in_child(const std::function<std::string()>& check, bool drop_root = false,
                                unsigned deadline_seconds = 0) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (deadline_seconds > 0) ::alarm(deadline_seconds);
        std::string result;
        if (drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            result = "could not drop privileges";
        else
            result = check();
        (void)!::write(pipe_fds[1], result.data(), result.size());
        ::close(pipe_fds[1]);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM && deadline_seconds > 0) return "did not return";
    if (!WIFEXITED(status)) return "child crashed";
    return out;
}

}  // namespace zelvora::testing
