// Runs a built program as a user would: in a directory, with an argument vector, its standard
// output captured. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing_support {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string standard_output;
};

inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Runs `program` in `directory` with exactly `argv` as its argument vector (argv[0] included,
/// so an empty vector starts it with argc 0). Standard output goes to `stdout_path` when given,
/// to a capture file otherwise; "-" starts it with standard input and output closed.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& argv,
                              const std::filesystem::path& directory,
                              const std::string& stdout_path = {}) {
  // The capture lives outside `directory`, which may be a file system the test has filled.
  std::string capture = (std::filesystem::temp_directory_path() / "quorvel-stdout-XXXXXX").string();
  int capture_fd = mkstemp(capture.data());
  if (capture_fd >= 0) {
    close(capture_fd);
  }
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    if (stdout_path == "-") {
      close(STDIN_FILENO);
      close(STDOUT_FILENO);
    } else {
      const char* target = stdout_path.empty() ? capture.c_str() : stdout_path.c_str();
      int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        _exit(126);
      }
      close(fd);
    }
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
      pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    execv(program.c_str(), pointers.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
  if (stdout_path.empty()) {
    run.standard_output = read_file_bytes(capture);
  }
  std::filesystem::remove(capture);
  return run;
}

/// A fresh directory under the system's temporary directory, removed with the object.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::testing_support
