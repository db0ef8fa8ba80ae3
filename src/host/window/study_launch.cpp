#include "host/window/study_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace brenthaly::host {

std::vector<std::string> StudyArguments(std::uint64_t frame, const std::string& answer, const std::string& data) {
  std::vector<std::string> words = {"--study", "--study-frame", std::to_string(frame), "--answer", answer};
  if (!data.empty()) {
    words.emplace_back("--data");
    words.push_back(data);
  }
  return words;
}

bool StudyLauncher::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& error) {
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The study view's standard input is not the window's: it reads nothing
  // from it, and a pipe the window was started with stays the window's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Signals the window ignores (a launcher's SIGINT) are the study view's
  // own again, and none is blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    error = std::strerror(result);
    return false;
  }
  pid_ = pid;
  return true;
}

std::optional<int> StudyLauncher::Reap() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t done = 0;
  do {
    done = waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return std::nullopt;
  pid_ = 0;
  if (done < 0) return 0;  // reaped elsewhere: nothing more to know
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace brenthaly::host
