#pragma once

// A test program (the test publisher by default) run as a child process, its standard
// output read line by line.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zenka::testTools {

class PublisherProcess {
public:
    explicit PublisherProcess(const std::vector<std::string>& args,
                              const std::string& program = AGNOSTIC_PUBLISHER) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        const int failed =
            posix_spawn(&m_pid, pointers[0], &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        m_output = pipeEnds[0];
        if (failed != 0) {
            close(m_output);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    // A publisher still running is asked to stop, so that it removes its shared-memory
    // files, and killed if it does not within 5 s.
    ~PublisherProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int tries = 0; tries < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++tries) {
                usleep(10000);
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_output);
    }

    PublisherProcess(const PublisherProcess&) = delete;
    PublisherProcess& operator=(const PublisherProcess&) = delete;

    // True once a line starting with `prefix` has been written, false at the time-out or
    // the end of the output.
    bool WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto end = m_buffer.find('\n'); end != std::string::npos;
                 end = m_buffer.find('\n')) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd wanted{m_output, POLLIN, 0};
            if (poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[512];
            const ssize_t got = read(m_output, chunk, sizeof chunk);
            if (got <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The exit status, or -1 when it ended by a signal.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int signal) { kill(m_pid, signal); }

private:
    pid_t m_pid = 0;
    int m_output = -1;
    std::string m_buffer;
};

}  // namespace zenka::testTools
