// A test server run as a Python script: it prints its port as the first line of standard output
// and runs until its standard input closes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zelvora::test {

struct ScriptServer {
    pid_t pid = -1;
    int keep_alive = -1;  // the write end of the script's standard input
    std::string port;     // empty when the script did not start
};

// Starts `python3 script args...` and waits for the port line.
inline ScriptServer start_script_server(const std::string& script, const std::vector<std::string>& args) {
    ScriptServer server;
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return server;
    server.pid = fork();
    if (server.pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp("python3", argv.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    server.keep_alive = to_child[1];
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') server.port += c;
    close(from_child[0]);
    return server;
}

inline void stop_script_server(ScriptServer& server) {
    if (server.keep_alive >= 0) close(server.keep_alive);
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
    server = ScriptServer{};
}

}  // namespace zelvora::test
