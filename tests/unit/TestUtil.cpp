/*
 * Starts the command-line program as a child process and collects its exit status and what it
 * prints, beside a self-removing temporary folder for test files. RunCli ties the parts together:
 * it sends the child's standard output and error to two files in its own TempDir, starts it
 * through SpawnCli, waits for it, and only then reads the files.
 */
#include "TestUtil.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lumacrest-test-XXXXXX").string();
    // mkdtemp fills in the X's in place. If it fails, dir stays empty and Path returns plain
    // relative names.
    if (mkdtemp(pattern.data()) != nullptr)
        dir = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing from the destructor.
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    std::ofstream f(Path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const
{
    std::ifstream f(Path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

pid_t SpawnCli(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions)
{
    std::vector<std::string> words{LUMACREST_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of words, so words must be complete before this and outlive the
    // spawn.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult RunCli(const std::vector<std::string>& args)
{
    // Files take output of whatever length, where a full pipe would block the child during the
    // wait.
    TempDir tmp;
    std::string outPath = tmp.Path("out"), errPath = tmp.Path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult result;
    result.status = WaitForExit(SpawnCli(args, &actions));
    posix_spawn_file_actions_destroy(&actions);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

} // namespace testutil
