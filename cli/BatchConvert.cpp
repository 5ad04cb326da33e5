#include "BatchConvert.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "core/ThreadPool.h"

namespace {

// "shots/a.b.dlr" -> "a.b"; a leading dot is part of the name, not an extension.
std::string NameWithoutExtension(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// Columns of the terminal on stderr; 80 when it does not say.
size_t TerminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The progress line: files done of the total and the last started of the files in work, redrawn
// in place on a terminal; the messages of finished files are printed above it. Called from
// every worker.
class BatchProgress {
public:
    BatchProgress(size_t total, bool shown) : total(total), shown(shown), columns(shown ? TerminalColumns() : 0) {}

    void Started(const std::string& file)
    {
        std::lock_guard<std::mutex> lock(mutex);
        running.push_back(file);
        Draw();
    }

    void Finished(const std::string& file, const Messages& messages)
    {
        std::lock_guard<std::mutex> lock(mutex);
        done++;
        running.erase(std::find(running.begin(), running.end(), file));
        if (!messages.empty()) {
            Clear();
            PrintMessages(messages);
        }
        Draw();
    }

    void End()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Clear();
    }

private:
    void Clear()
    {
        if (drawn)
            std::fputs("\r\033[K", stderr);
        drawn = false;
    }

    void Draw()
    {
        if (!shown)
            return;
        std::string line = "lumacrest-cli: " + std::to_string(done) + " of " + std::to_string(total) + " done";
        if (!running.empty())
            line += ", converting " + running.back();
        // One row only, or the carriage return would not get back to its start.
        if (line.size() >= columns) {
            size_t keep = columns > 4 ? columns - 4 : 0;
            size_t from = line.size() - keep;
            while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80)
                from++; // never start inside a UTF-8 sequence
            line = "..." + line.substr(from);
        }
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn = true;
    }

    std::mutex mutex;
    const size_t total;
    const bool shown;
    const size_t columns;
    size_t done = 0;
    std::vector<std::string> running; // files being converted, in the order they started
    bool drawn = false;
};

} // namespace

bool BatchOutputs(const std::vector<std::string>& inputs, const std::string& outDir, const std::string& extension,
                  const std::vector<std::string>& suffixes, std::vector<std::string>& outputs, std::string& error)
{
    const std::string folder = outDir.back() == '/' ? outDir : outDir + "/";
    std::map<std::string, size_t> firstInput;
    outputs.clear();
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string name = folder + NameWithoutExtension(inputs[i]);
        outputs.push_back(name + "." + extension);
        std::vector<std::string> written{outputs.back()};
        for (const std::string& suffix : suffixes)
            written.push_back(name + suffix + "." + extension);
        for (const std::string& file : written) {
            auto [it, added] = firstInput.emplace(file, i);
            if (!added) {
                error = inputs[it->second] + " and " + inputs[i] + " would both be written to " + file;
                return false;
            }
        }
    }
    return true;
}

int RunBatch(const BatchRequest& request)
{
    const size_t count = request.inputs.size();
    std::error_code ec;
    std::filesystem::create_directories(request.outDir, ec);
    if (ec || !std::filesystem::is_directory(request.outDir)) {
        std::fprintf(stderr, "lumacrest-cli: %s: %s\n", request.outDir.c_str(),
                     ec ? ec.message().c_str() : "Not a directory");
        return kFailed;
    }

    BatchProgress progress(count, isatty(STDERR_FILENO) == 1);
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    auto work = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            const std::string& in = request.inputs[i];
            progress.Started(in);
            Messages messages;
            bool ok = false;
            try {
                ok = ConvertFile(in, request.outputs[i], request.outFormat, request.options, request.plan, in + ": ",
                                 messages);
            } catch (const std::bad_alloc&) {
                messages.push_back("lumacrest-cli: " + in + ": not enough memory");
            }
            if (!ok)
                failed++;
            progress.Finished(in, messages);
        }
    };

    // Files run on threads of their own pool. The row loops of an operation inside a file then
    // run on that file's thread alone (the engine's pool does not fan out from inside a task), so
    // there are never more busy threads than jobs. One file at a time runs on this thread
    // outside any pool, and its row loops use every core.
    const unsigned runs = unsigned(std::min<size_t>(request.jobs, count));
    bool finished = true;
    if (runs <= 1) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            finished = false;
        }
    } else {
        CThreadPool files(runs - 1);
        finished = files.Run(runs, work);
    }
    progress.End();
    // Each new file was written without a sync of its own: one sync of the folder's file system
    // makes the whole batch durable before it is reported done.
    std::string syncError;
    if (!SyncFileSystem(request.outDir, syncError)) {
        std::fprintf(stderr, "lumacrest-cli: %s: %s\n", request.outDir.c_str(), syncError.c_str());
        return kFailed;
    }
    if (!finished) {
        std::fprintf(stderr, "lumacrest-cli: not enough memory to finish the batch\n");
        return kFailed;
    }
    if (failed > 0) {
        std::fprintf(stderr, "lumacrest-cli: %zu of %zu files failed\n", failed.load(), count);
        return kFailed;
    }
    return kOk;
}
