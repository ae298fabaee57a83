// Runs a built program as a user would: in a directory, with an argument vector, its standard
// output captured. POSIX and Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing_support {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string standard_output;
  std::string standard_error;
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

/// A new, empty path under the system's temporary directory.
inline std::filesystem::path unique_temporary_path(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate =
        base / (prefix + std::to_string(seed) + "-" + std::to_string(counter++));
    if (!std::filesystem::exists(candidate)) {
      return candidate;
    }
  }
}

/// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// A fresh directory under the system's temporary directory, removed with the object.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    do {
      path_ = unique_temporary_path("quorvel-test-");
    } while (!std::filesystem::create_directory(path_));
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

#ifdef _WIN32

/// One argument as the C runtime's start-up reads it back from a command line.
inline std::string quote_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

#endif

/// How standard output is opened on a file that the test names: cut to nothing (the shell's
/// ">"), as it is, for reading and writing from its start ("1<>"), or for appending (">>").
enum class OutputOpening { truncated, in_place, appended };

/// Runs `program` in `directory` with `argv` as its argument vector (argv[0] included; on POSIX
/// an empty vector starts it with argc 0). Standard output goes to `stdout_path` when given,
/// opened as `opening` says, to a capture file otherwise; "-" starts it with standard input and
/// output closed (POSIX only). Standard input is the file `stdin_path` when given. Standard error
/// is always captured.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& argv,
                              const std::filesystem::path& directory,
                              const std::string& stdout_path = {},
                              const std::string& stdin_path = {},
                              OutputOpening opening = OutputOpening::truncated) {
  // The capture lives outside `directory`, which may be a file system the test has filled.
  const std::string capture = unique_temporary_path("quorvel-stdout-").string();
  const std::string error_capture = unique_temporary_path("quorvel-stderr-").string();
  const std::string target = stdout_path.empty() ? capture : stdout_path;
  ProgramRun run;
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD output_access = opening == OutputOpening::appended   ? FILE_APPEND_DATA
                              : opening == OutputOpening::in_place ? GENERIC_READ | GENERIC_WRITE
                                                                   : GENERIC_WRITE;
  HANDLE output =
      ::CreateFileA(target.c_str(), output_access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                    opening == OutputOpening::truncated ? CREATE_ALWAYS : OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE error =
      ::CreateFileA(error_capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = stdin_path.empty() ? INVALID_HANDLE_VALUE
                                    : ::CreateFileA(stdin_path.c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = stdin_path.empty() ? ::GetStdHandle(STD_INPUT_HANDLE) : input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  std::string command_line;
  for (const std::string& argument : argv) {
    if (!command_line.empty()) {
      command_line += ' ';
    }
    command_line += quote_argument(argument);
  }
  PROCESS_INFORMATION process{};
  std::string cwd = directory.string();
  if (::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.c_str(), &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (::GetExitCodeProcess(process.hProcess, &status)) {
      run.exit_status = static_cast<int>(status);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(output);
  ::CloseHandle(error);
  if (input != INVALID_HANDLE_VALUE) {
    ::CloseHandle(input);
  }
#else
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    if (stdout_path == "-") {
      close(STDIN_FILENO);
      close(STDOUT_FILENO);
    } else {
      const int flags = opening == OutputOpening::appended   ? O_WRONLY | O_APPEND
                        : opening == OutputOpening::in_place ? O_RDWR
                                                             : O_WRONLY | O_TRUNC;
      int fd = open(target.c_str(), flags | O_CREAT, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        _exit(126);
      }
      close(fd);
    }
    if (!stdin_path.empty()) {
      int in_fd = open(stdin_path.c_str(), O_RDONLY);
      if (in_fd < 0 || dup2(in_fd, STDIN_FILENO) < 0) {
        _exit(126);
      }
      close(in_fd);
    }
    int error_fd = open(error_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (error_fd < 0 || dup2(error_fd, STDERR_FILENO) < 0) {
      _exit(126);
    }
    close(error_fd);
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
      pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    execv(program.c_str(), pointers.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
#endif
  if (stdout_path.empty()) {
    run.standard_output = read_file_bytes(capture);
  }
  run.standard_error = read_file_bytes(error_capture);
  std::error_code ignored;
  std::filesystem::remove(capture, ignored);
  std::filesystem::remove(error_capture, ignored);
  return run;
}

#ifdef QUORVEL_EXECUTABLE
/// The built quorvel, as the program tests run it: in `directory`, with `arguments` after its
/// name, standard input the file `stdin_path` when given.
inline ProgramRun run_quorvel(const std::filesystem::path& directory,
                              std::vector<std::string> arguments,
                              const std::string& stdin_path = {}) {
  arguments.insert(arguments.begin(), "quorvel");
  return run_program(QUORVEL_EXECUTABLE, arguments, directory, {}, stdin_path);
}
#endif

/// The executable `name` that the PATH finds, for a comparison with a tool of the system; empty
/// when there is none, and on Windows, where the tools compared with are Debian's, which a Windows
/// build under wine cannot start.
inline std::string find_on_path(const std::string& name) {
#ifdef _WIN32
  (void)name;
  return {};
#else
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return {};
#endif
}

}  // namespace quorvel::testing_support
