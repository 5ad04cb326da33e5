// The SANE helper: a process of its own that makes every call into SANE for the program's source
// manager and answers over the descriptors it was started with. A backend's threads, crashes,
// hangs and leaks stay in here; the source manager sees a lost helper as a failed call.
#include <sane/sane.h>

#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

#include "acquisition/sanedsm/SaneOptions.h"
#include "acquisition/sanedsm/SaneWire.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Open devices by the number the source manager knows them by. The cancel thread reads it too.
std::mutex g_handlesMutex;
std::map<uint32_t, SANE_Handle> g_handles;
uint32_t g_nextHandle = 1;

SANE_Handle HandleOf(uint32_t id)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    const auto found = g_handles.find(id);
    return found != g_handles.end() ? found->second : nullptr;
}

// sane_cancel may come at any time, also while a read waits for the device.
void CancelRequests()
{
    uint32_t id = 0;
    while (read(kSaneHelperCancelFd, &id, sizeof(id)) == ssize_t(sizeof(id))) {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        const auto found = g_handles.find(id);
        if (found != g_handles.end())
            sane_cancel(found->second);
    }
}

void Devices(CWireWriter& answer)
{
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    answer.I32(status);
    std::vector<const SANE_Device*> devices;
    for (int i = 0; status == SANE_STATUS_GOOD && list != nullptr && list[i] != nullptr; i++)
        devices.push_back(list[i]);
    answer.U32(uint32_t(devices.size()));
    auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    for (const SANE_Device* device : devices) {
        answer.Text(text(device->name));
        answer.Text(text(device->vendor));
        answer.Text(text(device->model));
        answer.Text(text(device->type));
    }
}

void Open(CWireReader& request, CWireWriter& answer)
{
    const std::string name = request.Text();
    SANE_Handle handle = nullptr;
    const SANE_Status status = request.Ok() ? sane_open(name.c_str(), &handle) : SANE_STATUS_INVAL;
    if (status != SANE_STATUS_GOOD || handle == nullptr) {
        answer.I32(status != SANE_STATUS_GOOD ? status : SANE_STATUS_INVAL);
        return;
    }
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    const uint32_t id = g_nextHandle++;
    g_handles[id] = handle;
    answer.I32(SANE_STATUS_GOOD);
    answer.U32(id);
}

void Close(uint32_t id, CWireWriter& answer)
{
    SANE_Handle handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        const auto found = g_handles.find(id);
        if (found != g_handles.end()) {
            handle = found->second;
            g_handles.erase(found);
        }
    }
    if (handle != nullptr)
        sane_close(handle);
    answer.I32(SANE_STATUS_GOOD);
}

void Options(SANE_Handle handle, CWireWriter& answer)
{
    const CSaneOptions options(handle);
    answer.I32(SANE_STATUS_GOOD);
    const std::vector<std::string> modes = options.Modes();
    answer.U32(uint32_t(modes.size()));
    for (const std::string& mode : modes)
        answer.Text(mode);
    answer.Text(options.Mode());
    const std::vector<int> resolutions = options.Resolutions();
    answer.U32(uint32_t(resolutions.size()));
    for (int dpi : resolutions)
        answer.I32(dpi);
    answer.F64(options.Resolution());
}

void Parameters(SANE_Handle handle, CWireWriter& answer)
{
    SANE_Parameters parameters{};
    const SANE_Status status = sane_get_parameters(handle, &parameters);
    answer.I32(status);
    answer.I32(parameters.format);
    answer.I32(parameters.last_frame);
    answer.I32(parameters.bytes_per_line);
    answer.I32(parameters.pixels_per_line);
    answer.I32(parameters.lines);
    answer.I32(parameters.depth);
}

void Read(SANE_Handle handle, uint32_t wanted, CWireWriter& answer)
{
    std::vector<uint8_t> buffer(std::min<size_t>(wanted, kReadChunk));
    SANE_Int length = 0;
    const SANE_Status status = sane_read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
    answer.I32(status);
    if (length < 0 || size_t(length) > buffer.size())
        length = 0;
    answer.Bytes(buffer.data(), status == SANE_STATUS_GOOD ? size_t(length) : 0);
}

// One request; false when the helper is to end.
bool Serve(const std::vector<uint8_t>& body, CWireWriter& answer)
{
    CWireReader request(body);
    const auto op = SaneOp(request.U32());
    if (op == SaneOp::Init) {
        SANE_Int version = 0;
        answer.I32(sane_init(&version, nullptr));
        return true;
    }
    if (op == SaneOp::Exit) {
        {
            std::lock_guard<std::mutex> lock(g_handlesMutex);
            for (const auto& [id, handle] : g_handles)
                sane_close(handle);
            g_handles.clear();
        }
        sane_exit();
        answer.I32(SANE_STATUS_GOOD);
        return false;
    }
    if (op == SaneOp::Devices) {
        Devices(answer);
        return true;
    }
    if (op == SaneOp::Open) {
        Open(request, answer);
        return true;
    }
    const uint32_t id = request.U32();
    if (op == SaneOp::Close) {
        Close(id, answer);
        return true;
    }
    SANE_Handle handle = HandleOf(id);
    if (handle == nullptr || !request.Ok()) {
        answer.I32(SANE_STATUS_INVAL);
        return true;
    }
    switch (op) {
    case SaneOp::Options:
        Options(handle, answer);
        break;
    case SaneOp::SetMode: {
        const std::string mode = request.Text();
        answer.I32(CSaneOptions(handle).SetMode(mode) ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
        break;
    }
    case SaneOp::SetResolution:
        answer.I32(CSaneOptions(handle).SetResolution(request.I32()) ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
        break;
    case SaneOp::Start:
        answer.I32(sane_start(handle));
        break;
    case SaneOp::Parameters:
        Parameters(handle, answer);
        break;
    case SaneOp::Read:
        Read(handle, request.U32(), answer);
        break;
    case SaneOp::EndScan:
        sane_cancel(handle);
        answer.I32(SANE_STATUS_GOOD);
        break;
    default:
        answer.I32(SANE_STATUS_UNSUPPORTED);
        break;
    }
    return true;
}

} // namespace

int main()
{
    // The source manager going away ends the helper through the end of its requests.
    signal(SIGPIPE, SIG_IGN);
    std::thread(CancelRequests).detach();
    std::vector<uint8_t> body;
    bool more = true;
    while (more && ReceiveWireMessage(kSaneHelperRequestFd, body)) {
        CWireWriter answer;
        more = Serve(body, answer);
        if (!SendWireMessage(kSaneHelperRequestFd, answer.Body()))
            break;
    }
    return 0;
}

// In sanitizer builds: what SANE and its backends allocate and keep is theirs, not the helper's.
// Backends have no frame pointers, so the full unwinder finds SANE's library in the stack; a
// backend's reader thread (the helper's own thread allocates nothing) ends cancelled, and its
// code is unloaded by the time leaks are reported, so its leaks are known by the thread start.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane.so\nleak:start_thread\n";
}
