#include "SaneBroker.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SaneWire.h"

extern char** environ;

namespace {

constexpr const char* kHelperName = "lumacrest-sane-helper";
// How long a call that should be quick may take, and a call that may be slow (a device search,
// opening a device); a read or a start has no limit until it is cancelled.
constexpr int kShortMs = 5000;
constexpr int kLongMs = 60000;
// How long a cancelled call may still run.
constexpr int kAfterInterruptMs = 5000;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> Request(SaneOp op)
{
    CWireWriter writer;
    writer.U32(uint32_t(op));
    return writer.Body();
}

// A descriptor of at least 10 that the helper does not inherit as it is.
int MoveAside(int fd)
{
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

} // namespace

CSaneBroker& CSaneBroker::Instance()
{
    // Never destroyed, like the source manager that uses it.
    static CSaneBroker* broker = new CSaneBroker;
    return *broker;
}

std::string CSaneBroker::HelperPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CSaneBroker::HelperPath), &info) == 0 || info.dli_fname == nullptr)
        return kHelperName;
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(kHelperName) : path.substr(0, slash + 1) + kHelperName;
}

std::string CSaneBroker::StatusText(SANE_Status status)
{
    if (status == kSaneHelperLost)
        return "The scanner driver stopped working";
    return sane_strstatus(status);
}

bool CSaneBroker::Spawn()
{
    int requests[2] = {-1, -1};
    int cancels[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0)
        return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cancels) != 0) {
        close(requests[0]);
        close(requests[1]);
        return false;
    }
    const int childRequests = MoveAside(requests[1]);
    const int childCancels = MoveAside(cancels[1]);
    const std::string path = HelperPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, childRequests, kSaneHelperRequestFd);
    posix_spawn_file_actions_adddup2(&actions, childCancels, kSaneHelperCancelFd);
    char* argv[] = {const_cast<char*>(kHelperName), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(childRequests);
    close(childCancels);
    if (spawned != 0) {
        close(requests[0]);
        close(cancels[0]);
        return false;
    }
    // A helper that stops in the middle of a message cannot hold the program for long.
    const timeval timeout{kShortMs / 1000, 0};
    setsockopt(requests[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(requests[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_pid = pid;
    m_requestFd = requests[0];
    m_cancelFd = cancels[0];
    m_generation++;
    m_helperInitialised = false;
    return true;
}

void CSaneBroker::Kill()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_requestFd >= 0)
        close(m_requestFd);
    if (m_cancelFd >= 0)
        close(m_cancelFd);
    m_pid = m_requestFd = m_cancelFd = -1;
    m_helperInitialised = false;
}

bool CSaneBroker::AnswerReady(Wait wait)
{
    const int64_t start = NowMs();
    const int limit = wait == Wait::Short ? kShortMs : kLongMs;
    for (;;) {
        pollfd ready{m_requestFd, POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled > 0)
            return true;
        if (polled < 0 && errno != EINTR)
            return false;
        const int64_t now = NowMs();
        if (wait != Wait::UntilInterrupted) {
            if (now - start > limit)
                return false;
            continue;
        }
        const int64_t interrupted = m_interruptedAt.load();
        if (interrupted != 0 && now - interrupted > kAfterInterruptMs)
            return false;
    }
}

bool CSaneBroker::Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, Wait wait)
{
    if (m_requestFd < 0)
        return false;
    if (SendWireMessage(m_requestFd, request) && AnswerReady(wait) && ReceiveWireMessage(m_requestFd, answer))
        return true;
    Kill();
    return false;
}

bool CSaneBroker::Ready()
{
    if (!m_initialised)
        return false;
    if (m_pid < 0 && !Spawn())
        return false;
    if (m_helperInitialised)
        return true;
    std::vector<uint8_t> answer;
    if (!Call(Request(SaneOp::Init), answer, Wait::Long))
        return false;
    CWireReader reader(answer);
    if (reader.I32() != SANE_STATUS_GOOD) {
        Kill();
        return false;
    }
    m_helperInitialised = true;
    return true;
}

bool CSaneBroker::Remote(SaneHandleId handle, uint32_t& remote)
{
    const auto found = m_open.find(handle);
    if (found == m_open.end())
        return false;
    if (found->second.generation == m_generation) {
        remote = found->second.remote;
        return true;
    }
    std::vector<uint8_t> request = Request(SaneOp::Open);
    CWireWriter name;
    name.Text(found->second.name);
    request.insert(request.end(), name.Body().begin(), name.Body().end());
    std::vector<uint8_t> answer;
    if (!Call(request, answer, Wait::Long))
        return false;
    CWireReader reader(answer);
    if (reader.I32() != SANE_STATUS_GOOD)
        return false;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    found->second.remote = reader.U32();
    found->second.generation = m_generation;
    remote = found->second.remote;
    return reader.Ok();
}

SANE_Status CSaneBroker::HandleCall(SaneHandleId handle, std::vector<uint8_t> request, std::vector<uint8_t>& answer,
                                    Wait wait)
{
    uint32_t remote = 0;
    if (!Ready() || !Remote(handle, remote))
        return kSaneHelperLost;
    // The operation is the request's first word; the device's number comes next.
    CWireWriter withHandle;
    withHandle.U32(remote);
    request.insert(request.begin() + sizeof(uint32_t), withHandle.Body().begin(), withHandle.Body().end());
    if (!Call(request, answer, wait))
        return kSaneHelperLost;
    CWireReader reader(answer);
    const SANE_Status status = SANE_Status(reader.I32());
    return reader.Ok() ? status : kSaneHelperLost;
}

SANE_Status CSaneBroker::Init()
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_initialised = true;
    if (Ready())
        return SANE_STATUS_GOOD;
    m_initialised = false;
    return SANE_STATUS_IO_ERROR;
}

void CSaneBroker::Exit()
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_initialised = false;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_open.clear();
    }
    if (m_pid < 0)
        return;
    std::vector<uint8_t> answer;
    if (!Call(Request(SaneOp::Exit), answer, Wait::Short))
        return;
    // The helper ends by itself once SANE is shut down; one that does not is killed.
    const int64_t start = NowMs();
    while (NowMs() - start < kShortMs) {
        const pid_t ended = waitpid(m_pid, nullptr, WNOHANG);
        if (ended == m_pid || (ended < 0 && errno != EINTR)) {
            std::lock_guard<std::mutex> state(m_stateMutex);
            m_pid = -1;
            break;
        }
        usleep(10000);
    }
    Kill();
}

SANE_Status CSaneBroker::Devices(std::vector<SaneDevice>& devices)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    devices.clear();
    std::vector<uint8_t> answer;
    if (!Ready() || !Call(Request(SaneOp::Devices), answer, Wait::Long))
        return kSaneHelperLost;
    CWireReader reader(answer);
    const SANE_Status status = SANE_Status(reader.I32());
    const uint32_t count = reader.U32();
    for (uint32_t i = 0; i < count && reader.Ok(); i++) {
        SaneDevice device;
        device.name = reader.Text();
        device.vendor = reader.Text();
        device.model = reader.Text();
        device.type = reader.Text();
        if (reader.Ok() && !device.name.empty())
            devices.push_back(std::move(device));
    }
    return reader.Ok() ? status : kSaneHelperLost;
}

SANE_Status CSaneBroker::Open(const std::string& name, SaneHandleId& handle)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (!Ready())
        return kSaneHelperLost;
    std::vector<uint8_t> request = Request(SaneOp::Open);
    CWireWriter writer;
    writer.Text(name);
    request.insert(request.end(), writer.Body().begin(), writer.Body().end());
    std::vector<uint8_t> answer;
    if (!Call(request, answer, Wait::Long))
        return kSaneHelperLost;
    CWireReader reader(answer);
    const SANE_Status status = SANE_Status(reader.I32());
    if (status != SANE_STATUS_GOOD)
        return reader.Ok() ? status : kSaneHelperLost;
    const uint32_t remote = reader.U32();
    if (!reader.Ok())
        return kSaneHelperLost;
    std::lock_guard<std::mutex> state(m_stateMutex);
    handle = m_nextHandle++;
    m_open[handle] = {name, remote, m_generation};
    return SANE_STATUS_GOOD;
}

void CSaneBroker::Close(SaneHandleId handle)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    const auto found = m_open.find(handle);
    if (found == m_open.end())
        return;
    const OpenDevice device = found->second;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_open.erase(found);
    }
    // A device a lost helper had open is closed already.
    if (m_pid < 0 || device.generation != m_generation)
        return;
    std::vector<uint8_t> request = Request(SaneOp::Close);
    CWireWriter writer;
    writer.U32(device.remote);
    request.insert(request.end(), writer.Body().begin(), writer.Body().end());
    std::vector<uint8_t> answer;
    Call(request, answer, Wait::Short);
}

SANE_Status CSaneBroker::Options(SaneHandleId handle, SaneOptionValues& values)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    values = SaneOptionValues{};
    std::vector<uint8_t> answer;
    const SANE_Status status = HandleCall(handle, Request(SaneOp::Options), answer);
    if (status != SANE_STATUS_GOOD)
        return status;
    CWireReader reader(answer);
    reader.I32();
    SaneOptionValues read;
    const uint32_t modes = reader.U32();
    for (uint32_t i = 0; i < modes && reader.Ok(); i++)
        read.modes.push_back(reader.Text());
    read.mode = reader.Text();
    const uint32_t resolutions = reader.U32();
    for (uint32_t i = 0; i < resolutions && reader.Ok(); i++)
        read.resolutions.push_back(reader.I32());
    read.resolution = reader.F64();
    if (!reader.Ok())
        return kSaneHelperLost;
    values = std::move(read);
    return SANE_STATUS_GOOD;
}

SANE_Status CSaneBroker::SetMode(SaneHandleId handle, const std::string& mode)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    CWireWriter request;
    request.U32(uint32_t(SaneOp::SetMode));
    request.Text(mode);
    std::vector<uint8_t> answer;
    return HandleCall(handle, request.Body(), answer);
}

SANE_Status CSaneBroker::SetResolution(SaneHandleId handle, int dpi)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    CWireWriter request;
    request.U32(uint32_t(SaneOp::SetResolution));
    request.I32(dpi);
    std::vector<uint8_t> answer;
    return HandleCall(handle, request.Body(), answer);
}

SANE_Status CSaneBroker::Start(SaneHandleId handle)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    std::vector<uint8_t> answer;
    return HandleCall(handle, Request(SaneOp::Start), answer, Wait::UntilInterrupted);
}

SANE_Status CSaneBroker::Parameters(SaneHandleId handle, SANE_Parameters& parameters)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    parameters = SANE_Parameters{};
    std::vector<uint8_t> answer;
    const SANE_Status status = HandleCall(handle, Request(SaneOp::Parameters), answer);
    if (status != SANE_STATUS_GOOD)
        return status;
    CWireReader reader(answer);
    reader.I32();
    parameters.format = SANE_Frame(reader.I32());
    parameters.last_frame = reader.I32();
    parameters.bytes_per_line = reader.I32();
    parameters.pixels_per_line = reader.I32();
    parameters.lines = reader.I32();
    parameters.depth = reader.I32();
    return reader.Ok() ? SANE_STATUS_GOOD : kSaneHelperLost;
}

SANE_Status CSaneBroker::Read(SaneHandleId handle, uint8_t* data, SANE_Int capacity, SANE_Int& length)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    length = 0;
    CWireWriter request;
    request.U32(uint32_t(SaneOp::Read));
    request.U32(uint32_t(std::max<SANE_Int>(capacity, 0)));
    std::vector<uint8_t> answer;
    const SANE_Status status = HandleCall(handle, request.Body(), answer, Wait::UntilInterrupted);
    if (status != SANE_STATUS_GOOD)
        return status;
    CWireReader reader(answer);
    reader.I32();
    length = SANE_Int(reader.Bytes(data, size_t(std::max<SANE_Int>(capacity, 0))));
    return reader.Ok() ? SANE_STATUS_GOOD : kSaneHelperLost;
}

void CSaneBroker::BeginScan()
{
    m_interruptedAt.store(0);
}

void CSaneBroker::EndScan(SaneHandleId handle)
{
    std::lock_guard<std::mutex> lock(m_callMutex);
    std::vector<uint8_t> answer;
    const auto found = m_open.find(handle);
    // A helper lost during the scan took the scan with it.
    if (found != m_open.end() && m_pid >= 0 && found->second.generation == m_generation)
        HandleCall(handle, Request(SaneOp::EndScan), answer, Wait::Short);
    m_interruptedAt.store(0);
}

void CSaneBroker::Interrupt(SaneHandleId handle)
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_interruptedAt.store(NowMs());
    const auto found = m_open.find(handle);
    if (found == m_open.end() || m_cancelFd < 0 || found->second.generation != m_generation)
        return;
    const uint32_t remote = found->second.remote;
    send(m_cancelFd, &remote, sizeof(remote), MSG_NOSIGNAL | MSG_DONTWAIT);
}
