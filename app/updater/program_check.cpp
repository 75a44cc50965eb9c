/*
 * Decides whether a file could take the place of the running executable, in two stages. Its ELF
 * header is first compared with that of the running program, so a script or a program for another
 * machine is refused without being run. Then it is started with `--version`, its standard output
 * is read through a pipe until the end, and the process is reaped. Reading and reaping share one
 * deadline, after which the whole process group is killed. Only an exit status of 0 together with
 * the expected answer passes.
 */
#include "updater/program_check.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "stores/paths.hpp"

namespace tessork::app::updater {

namespace {

using core::text::cat;

/// The start of an ELF header: the identification bytes, the type and the machine.
struct ElfStart {
  std::array<unsigned char, EI_NIDENT> ident{};
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

std::optional<ElfStart> read_elf_start(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  // Room for the identification (16 bytes), e_type (2) and e_machine (2): 20 bytes, all at the
  // start of the file.
  unsigned char head[EI_NIDENT + 4] = {};
  ssize_t n;
  do n = pread(fd, head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  close(fd);
  // A file shorter than 20 bytes gives a short count (an empty one gives 0) and is refused before
  // its bytes are looked at.
  if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, ELFMAG, SELFMAG) != 0)
    return std::nullopt;
  ElfStart e;
  std::memcpy(e.ident.data(), head, EI_NIDENT);
  // e_type and e_machine follow the identification in both classes; read in the file's byte
  // order, which is compared with ours before they matter.
  std::memcpy(&e.type, head + EI_NIDENT, 2);
  std::memcpy(&e.machine, head + EI_NIDENT + 2, 2);
  return e;
}

TextResult<void> same_machine(const std::filesystem::path& file) {
  // Read once, on the first call. The link leads to the running file even after another was
  // installed at its path, so the comparison is with the program now running.
  static const std::optional<ElfStart> self = read_elf_start("/proc/self/exe");
  const auto other = read_elf_start(file.c_str());
  if (!other) return Fail("it is not an executable program (no ELF header)");
  if (!self) return Fail("cannot read this program's own ELF header");
  // Byte order is tested before the machine: the two-byte fields were copied raw, so they only
  // compare meaningfully when both files store them alike.
  if (other->ident[EI_CLASS] != self->ident[EI_CLASS] ||
      other->ident[EI_DATA] != self->ident[EI_DATA] || other->machine != self->machine)
    return Fail("it is a program for another kind of machine");
  // Position-independent executables are marked ET_DYN, as shared libraries are, so a library gets
  // past this test and is left to the run to judge.
  if (other->type != ET_EXEC && other->type != ET_DYN)
    return Fail("it is an ELF file but not an executable program");
  return {};
}

// Makes an answer fit for an error message: one final newline is dropped, control characters
// become '?' ("a\nb\n" is shown as "a?b"), and beyond 200 bytes it is cut and marked with an
// ellipsis.
std::string shown(std::string_view answer) {
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  std::string out;
  for (char c : answer.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7f ? '?' : c;
  }
  return answer.size() > 200 ? cat(out, "…") : out;
}

}  // namespace

TextResult<void> check_program(const std::filesystem::path& file,
                               std::optional<std::string_view> version,
                               std::chrono::milliseconds timeout) {
  auto elf = same_machine(file);
  if (!elf) return elf;

  int out[2];
  // Close-on-exec keeps both ends out of the new program; the copy made on descriptor 1 below does
  // not inherit the flag, so standard output is its only hold on the pipe.
  if (pipe2(out, O_CLOEXEC) != 0) return Fail(cat("cannot run it: ", core::os_error_text(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The file actions run before the program is executed, so a relative `file` would be looked up
  // from "/": the path has to be absolute.
  posix_spawn_file_actions_addchdir_np(&fa, "/");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all_default;
  sigemptyset(&none);
  sigfillset(&all_default);
  // Blocked and ignored signals survive an exec; without this reset the program would start with
  // whatever the calling thread blocks and this process ignores.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all_default);
  // Its own group, so that whatever it starts is ended with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // Nothing of this process's environment: no display to open, no preloaded library.
  std::string path = file.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  char env_path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
  char env_lang[] = "LC_ALL=C";
  char* envp[] = {env_path, env_lang, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // This process must give up its own write end, or the read loop would never see the end of the
  // output and each check would last until the deadline.
  close(out[1]);
  // posix_spawn returns the error number rather than setting errno. No process exists in this
  // case, so there is nothing to reap.
  if (rc != 0) {
    close(out[0]);
    return Fail(cat("it does not start: ", core::os_error_text(rc)));
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Never negative, which poll would take as waiting without limit, and capped at 2^30 ms (about
    // 12 days) to fit its int argument.
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
  };
  std::string answer;
  bool timed_out = false;
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    // Reading goes on once enough is kept, so a talkative program does not block on a full pipe.
    // At most 4095 + 4096 = 8191 bytes are held.
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The end comes only when every holder of the write end has closed it, including processes the
    // program started that inherited it.
    if (n <= 0) break;
    // A version is one short line; more is kept only to be shown cut.
    if (answer.size() < 4096) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // The end of the output is not the end of the process: it may close standard output and run on.
  // So it is asked after every 5 ms, without blocking, within what is left of the same deadline.
  while (!timed_out) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (left_ms() == 0) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timed_out) {
    // The negative number addresses the group, whose id is the child's pid. The child has not been
    // reaped yet, so that pid cannot have passed to another process.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return Fail(
        cat("it did not answer --version within ", seconds, seconds == 1 ? " second" : " seconds"));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Fail(
        WIFEXITED(status)
            ? cat("it ended with status ", WEXITSTATUS(status), " when asked for its version")
            : cat("it was ended by signal ", WTERMSIG(status), " when asked for its version"));
  const std::string prefix = cat(kProductName, " ");
  // With a version the answer must match to the byte, newline included. Without one, the length
  // test demands at least one character between prefix and newline ("Tessork \n" fails, "Tessork
  // 1\n" passes), and the first newline must also be the last character.
  const bool answers = version
                           ? answer == cat(prefix, *version, "\n")
                           : answer.starts_with(prefix) && answer.size() > prefix.size() + 1 &&
                                 answer.ends_with('\n') && answer.find('\n') == answer.size() - 1;
  if (!answers)
    return Fail(version ? cat("it answered --version with \"", shown(answer), "\", not \"", prefix,
                              *version, "\"")
                        : cat("it answered --version with \"", shown(answer),
                              "\", not with this program's name and version"));
  return {};
}

}  // namespace tessork::app::updater
