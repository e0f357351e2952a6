/*
 * Forks a child that execs the program, while the parent drains its two output pipes into strings.
 * Reading both through one poll loop keeps the child from blocking on a full pipe. The loop ends
 * at end of file on both or after a silence, and only then is the child reaped.
 */
#include "commandline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kreditor.h"

namespace e2e {

Outcome runCommand(const std::vector<std::string>& args, const EnvChanges& env, const char* stdoutTo) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(stdoutTo ? ::open(stdoutTo, O_WRONLY) : out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        for (const auto& [name, value] : env) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(KREDITOR_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KREDITOR_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    // The 20 s restart with each poll, so a slow run that keeps writing is not cut off.
    while (open > 0 && ::poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; the read then returns 0 and closes that
            // end.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Without the kill, waitpid could block forever; status then stays -1.
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    return r;
}

std::string commerzbankDirectoryLine() {
    // s must not exceed width, or the unsigned subtraction wraps.
    const auto padded = [](const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); };
    return "370400441" + padded("Commerzbank", 58) + "50447" + padded("K\xf6ln", 35) +
           padded("Commerzbank K\xf6ln", 27) + "24370COBADEFFXXX13006143U000000000000000\r\n";
}

}  // namespace e2e
