/*
 * Runs a program in a child process and turns its end, its output and the files it leaves into a
 * Run. run_case() makes a Scratch, whose run() writes the input files, calls the free run() and
 * then reads the folder back. The free run() forks, prepares the child, calls while_running,
 * drains the pipes until both close, and only then collects the child. ended() and
 * signal_while_writing() are meant for that callback: they look at the child without collecting
 * it, so its process id stays valid until the final waitpid.
 */
#include "tests/support/run_klimp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/support/tap_bytes.h"

namespace runklimp {

namespace fs = std::filesystem;

// Looks in `after`, which Scratch::run() fills and the free run() leaves empty.
Bytes Run::file(const std::string &name) const {
  auto found = after.find(name);
  return found == after.end() ? Bytes{} : found->second;
}

namespace {

// In the child, before exec.
void start_as_from_a_shell(const Start &start) {
  // Handlers fall back to the default at exec, but ignored signals and the signal mask are
  // inherited, so both have to be reset here.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2})
    std::signal(sig, SIG_DFL);
  // No core file in the folder from a signal that dumps one.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (start.file_size_limit > 0) {
    // Only the child is limited.
    rlimit lim = {};
    getrlimit(RLIMIT_FSIZE, &lim);
    // Lowers the soft limit and keeps the hard one; a value above the hard limit makes setrlimit
    // fail, and the child then exits with 127.
    lim.rlim_cur = static_cast<rlim_t>(start.file_size_limit);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
  }
  // The group has to change first: once setuid has given up root, setgid would no longer be
  // allowed.
  if (start.as_user != 0 && (setgid(static_cast<gid_t>(start.as_user)) != 0 || setuid(start.as_user) != 0)) _exit(127);
  if (start.address_space_limit > 0) {
    rlimit lim = {};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = static_cast<rlim_t>(start.address_space_limit);
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
  }
}

}  // namespace

Run run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
        const Start &start) {
  Run r;
  int pipefd[2];
  if (pipe(pipefd) != 0) return r;
  int errfd[2];
  if (pipe(errfd) != 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return r;
  }
  // Closed before the program starts, so that it is gone for its first
  // write, however the two processes are scheduled.
  if (start.stdout_reader_gone) close(pipefd[0]);
  // Standard error into a file of its own, read once the run is over.
  std::string err_path = (fs::temp_directory_path() / "klimp-stderr-XXXXXX").string();
  const int err_fd = mkstemp(err_path.data());
  if (err_fd < 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(err_fd, 2);
    close(err_fd);
    if (!start.stdout_reader_gone) close(pipefd[0]);
    close(pipefd[1]);
    dup2(errfd[1], 2);
    close(errfd[0]);
    close(errfd[1]);
    // Everything from here on is relative to `dir`: stdout_file, and also `program` when it is not
    // an absolute path.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!start.stdout_file.empty()) {
      const int fd = open(start.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(127);
      close(fd);
    }
    if (start.std_closed) {
      close(0);
      close(1);
    }
    // Done after the redirections, which would otherwise open these descriptors again.
    for (int fd : start.closed) close(fd);
    start_as_from_a_shell(start);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  // The parent must let go of its write ends, or the reads below would never see the end of the
  // output.
  close(pipefd[1]);
  close(errfd[1]);
  if (start.while_running) start.while_running(pid);
  // Both streams at once, so that neither pipe fills while the other is
  // read.
  pollfd streams[2] = {{start.stdout_reader_gone ? -1 : pipefd[0], POLLIN, 0}, {errfd[0], POLLIN, 0}};
  std::string *into[2] = {&r.out, &r.err};
  // A finished stream gets descriptor -1, which poll ignores; the loop ends when both have it.
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up, and
      // the read then returns 0 and ends that stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = read(streams[i].fd, buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  char buf[4096];
  ssize_t got;
  lseek(err_fd, 0, SEEK_SET);
  while ((got = read(err_fd, buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(got));
  close(err_fd);
  unlink(err_path.c_str());
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGTERM, number 15, gives status 143.
    r.signal = WTERMSIG(status);
    r.status = 128 + r.signal;
  }
  return r;
}

bool ended(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when nothing has happened, so the zeroed si_pid tells the
  // two apart. WNOWAIT leaves the ended child for run() to collect.
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::string signal_while_writing(pid_t pid, int sig, const std::function<bool()> &writing, bool twice) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (ended(pid)) return "the run ended before its file was seen being written";
    if (!writing()) continue;
    // SIGSTOP takes effect at some later moment, so waitid blocks until the stop is real. WEXITED
    // is there because a program that ended first would never stop, and the wait would hang.
    kill(pid, SIGSTOP);
    siginfo_t info = {};
    const bool held =
        waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 && info.si_code == CLD_STOPPED;
    const bool still = held && writing();
    // A signal sent to a stopped process stays pending and acts when SIGCONT lets it go on.
    if (still) kill(pid, sig);
    kill(pid, SIGCONT);
    // Sent after SIGCONT because a second signal of the same number merges with one still pending.
    if (still && twice) kill(pid, sig);
    if (still) return "";
    if (!held) return "the run ended before its file was seen being written";
  }
  return "no file was seen being written in two minutes";
}

Scratch::Scratch() {
  // mkdtemp replaces the XXXXXX in place; on failure dir_ stays empty and ok() is false.
  std::string tmpl = (fs::temp_directory_path() / "klimp-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
}

Scratch::~Scratch() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string Scratch::path(const std::string &name) const {
  return !name.empty() && name[0] == '/' ? name : dir_ + "/" + name;
}

bool Scratch::write(const std::string &name, const Bytes &bytes) const {
  return tapbytes::write_file(path(name), bytes);
}

Bytes Scratch::read(const std::string &name) const { return tapbytes::read_file(path(name)); }

Run Scratch::run(const std::string &program, const Case &c) const {
  Run r;
  if (!ok()) {
    r.out = "cannot make a scratch folder";
    return r;
  }
  for (const auto &[name, bytes] : c.before) {
    if (!write(name, bytes)) {
      r.out = "cannot write " + path(name);
      return r;
    }
  }
  r = runklimp::run(program, c.args, dir_, c.start);
  std::error_code ec;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir_, ec)) {
    // is_regular_file follows links, so links are ruled out first.
    if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
    // The key is relative to the folder, such as "out.tap", while read() gets the full path, which
    // path() leaves alone because it is absolute.
    r.after[e.path().lexically_relative(dir_).string()] = read(e.path());
  }
  return r;
}

Run run_case(const std::string &program, const Case &c) {
  Scratch s;
  return s.run(program, c);
}

Case conversion(const std::vector<std::string> &options, const Bytes &input) {
  // The options come first: {"-k"} gives the arguments -k in.tap out.tap.
  Case c{options, {{"in.tap", input}}};
  c.args.push_back("in.tap");
  c.args.push_back("out.tap");
  return c;
}

}  // namespace runklimp
