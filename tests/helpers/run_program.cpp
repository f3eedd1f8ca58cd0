/*
 * Runs built programs as child processes and turns what they print into values tests can check.
 * The child's output goes to files in a scratch folder, which are read back once it has ended;
 * scene evaluation builds on this by parsing the name=value words of one such run.
 */
#include "helpers/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "helpers/test_helpers.h"

namespace velunor::test {

std::string build_path(const std::string& name) {
  return std::string(VELUNOR_BINARY_DIR) + "/" + name;
}

ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, bool keep_display,
                          const std::map<std::string, std::string>& env) {
  ScratchDir capture;
  const std::string out_path = capture.file("stdout"), err_path = capture.file("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    // Comes before execv, so a relative `exe` is looked up from `cwd`. The child leaves by _exit
    // so that it does not run the test process's exit handlers or flush its copied buffers.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!keep_display) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
    }
    // Set after the display variables are removed, so `env` can put DISPLAY back.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  ProgramResult result;
  int wstatus = 0;
  // If fork or waitpid fails, the result keeps status -1 and signal 0.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    // A program ended by signal 11 gets status 128 + 11 = 139.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, double> evaluate_scene(const std::string& scene) {
  const ProgramResult r =
      run_program(build_path("velunor_scene"), {"evaluate", "--scene", scene, "--one-line"}, scene);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, double> values;
  std::istringstream in(r.out);
  for (std::string pair; in >> pair;) {
    const size_t eq = pair.find('=');
    // Words without '=' are skipped and a repeated name keeps its last value; stod throws if no
    // number follows the '='.
    if (eq != std::string::npos) values[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
  }
  return values;
}

}  // namespace velunor::test
