/*
 * Drives one TWAIN session through a library loaded at run time. The states nest: library loaded,
 * manager open, source open, source enabled; each needs the one before it, and closing runs in
 * reverse. Requests other than events and status queries go through CallSourceManager, which
 * leaves the answer in m_lastResult. Acquire only starts the work: images come later, when an
 * event offered to the source brings back MSG_XFERREADY and TransferImages fetches them until none
 * is pending.
 */
#include "TwainManager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/DibImage.h"

#ifndef LUMACREST_TWAIN_DSM_FILE_NAME
// Has to be a string literal, because it is joined to the folder parts below at compile time.
#define LUMACREST_TWAIN_DSM_FILE_NAME "liblumacrest_twain_dsm.so"
#endif

namespace {

void CopyText(char* target, size_t capacity, const char* text)
{
    // strncpy zero-fills the rest of the field but adds no terminator when the text fills it, so
    // the last byte is set separately. The capacity must be at least 1.
    std::strncpy(target, text, capacity - 1);
    target[capacity - 1] = '\0';
}

// The folder of the running program, empty when it cannot be read.
std::string ExecutableFolder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminator; the size passed to it kept one byte free for this.
    path[length] = '\0';
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    // /opt/app/bin/tool gives /opt/app/bin. A program directly under / gives an empty string,
    // which the caller takes as unknown.
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

} // namespace

bool CreateImageFromNativeTransfer(CDibImage& image, TW_HANDLE handle)
{
    const uint8_t* data = TwainBlockData(handle);
    if (data == nullptr) {
        image.Destroy();
        return false;
    }
    return image.CreateFromHANDLE(data, size_t(TwainBlockSize(handle)));
}

// Virtual calls made during construction reach this class's own versions. A derived class that
// overrides GetIdentity or GetSourceManagerCandidates must load after construction for them to
// count.
CTwainManager::CTwainManager(void* window)
{
    if (window != nullptr)
        LoadSourceManager(window);
}

CTwainManager::~CTwainManager()
{
    UnloadSourceManager();
}

void CTwainManager::GetIdentity()
{
    // The source manager assigns the Id when it is opened, in this same record, which is then the
    // origin of later calls.
    m_appIdentity.Id = 0;
    m_appIdentity.Version.MajorNum = 3;
    m_appIdentity.Version.MinorNum = 5;
    m_appIdentity.Version.Language = TWLG_ENGLISH_USA;
    m_appIdentity.Version.Country = TWCY_USA;
    CopyText(m_appIdentity.Version.Info, sizeof(m_appIdentity.Version.Info), "3.5");
    m_appIdentity.ProtocolMajor = 1;
    m_appIdentity.ProtocolMinor = 8;
    m_appIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(m_appIdentity.Manufacturer, sizeof(m_appIdentity.Manufacturer), "QORAL");
    CopyText(m_appIdentity.ProductFamily, sizeof(m_appIdentity.ProductFamily), "Generic");
    CopyText(m_appIdentity.ProductName, sizeof(m_appIdentity.ProductName), "Twain Test");
}

void CTwainManager::ShowMessage(const char*) {}

std::vector<std::string> CTwainManager::GetSourceManagerCandidates() const
{
    return DefaultSourceManagerCandidates();
}

std::vector<std::string> CTwainManager::DefaultSourceManagerCandidates()
{
    std::vector<std::string> candidates;
    // A variable that is set but empty counts as unset. Paths are not tested here;
    // LoadSourceManager finds out by trying them in turn.
    if (const char* chosen = std::getenv(kTwainDsmEnvironment); chosen != nullptr && chosen[0] != '\0')
        candidates.emplace_back(chosen);
    const std::string folder = ExecutableFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" LUMACREST_TWAIN_DSM_FILE_NAME);
        candidates.push_back(folder + "/../lib/lumacrest/" LUMACREST_TWAIN_DSM_FILE_NAME);
    }
#ifdef LUMACREST_TWAIN_DSM_BUILD_PATH
    candidates.emplace_back(LUMACREST_TWAIN_DSM_BUILD_PATH);
#endif
    return candidates;
}

bool CTwainManager::InitTwainManager(void* window)
{
    const bool loaded = LoadSourceManager(window);
    if (!IsLoaded())
        ShowMessage(kUnableToLoadTwainDriver);
    return loaded;
}

bool CTwainManager::LoadLibrary(const std::string& path)
{
    // RTLD_NOW makes a library with unresolved functions fail here, where the next candidate can
    // still be tried, and not at some later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(library, "DSM_Entry"));
    if (entry == nullptr) {
        dlclose(library);
        return false;
    }
    // The members are set only once the entry point is found, so a rejected library leaves
    // IsLoaded() false.
    m_hSourceManager = library;
    m_pfnEntry = entry;
    m_loadedPath = path;
    return true;
}

// True means that a library is loaded, not that it opened: if MSG_OPENDSM is refused, only
// IsManagerOpen() shows it. Once loaded, further calls keep the first window.
bool CTwainManager::LoadSourceManager(void* window)
{
    if (IsLoaded())
        return true;
    m_appIdentity = TW_IDENTITY{};
    if (window == nullptr)
        return false;
    m_hWndParent = window;
    for (const std::string& path : GetSourceManagerCandidates()) {
        if (LoadLibrary(path))
            break;
    }
    if (!IsLoaded())
        return false;
    GetIdentity();
    void* parent = m_hWndParent;
    m_bManagerOpen = CallSourceManager(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
    return true;
}

void CTwainManager::UnloadSourceManager()
{
    if (!IsLoaded())
        return;
    // Closing calls into the library, so it must come before dlclose.
    CloseSourceManager();
    dlclose(m_hSourceManager);
    m_hSourceManager = nullptr;
    m_pfnEntry = nullptr;
    m_loadedPath.clear();
}

bool CTwainManager::CallSourceManager(TW_IDENTITY* destination, TW_UINT32 group, TW_UINT16 dataType,
                                      TW_UINT16 message, TW_MEMREF data)
{
    if (!IsLoaded()) {
        m_lastResult = TWRC_FAILURE;
        return false;
    }
    m_lastResult = m_pfnEntry(&m_appIdentity, destination, group, dataType, message, data);
    if (m_lastResult != TWRC_SUCCESS) {
        // The status query's own return code is dropped, so m_lastResult still describes the
        // request; SetImageCount and TransferImages rely on that. A successful request leaves
        // m_status as it was.
        m_status = TW_STATUS{};
        m_pfnEntry(&m_appIdentity, destination, DG_CONTROL, DAT_STATUS, MSG_GET, &m_status);
    }
    return m_lastResult == TWRC_SUCCESS;
}

void CTwainManager::GetDefaultSource()
{
    m_bSourceSelected = CallSourceManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &m_sourceIdentity);
}

// Returns whether a source is selected, not whether the dialog was confirmed: after a cancel it is
// still true if there was an earlier choice or a default was found.
bool CTwainManager::SelectSource()
{
    // The dialog starts from a blank identity (the source manager then marks its default), or
    // from the default source the first time; a cancelled dialog leaves the earlier choice.
    const TW_IDENTITY earlier = m_sourceIdentity;
    const bool chosenBefore = m_bSourceSelected;
    m_sourceIdentity = TW_IDENTITY{};
    if (!m_bSourceSelected)
        GetDefaultSource();
    if (CallSourceManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &m_sourceIdentity))
        m_bSourceSelected = true;
    else if (chosenBefore)
        m_sourceIdentity = earlier;
    return m_bSourceSelected;
}

bool CTwainManager::OpenSource(const TW_IDENTITY* source)
{
    if (source != nullptr) {
        m_sourceIdentity = *source;
        // A source named by the caller is the one to open, not the default.
        m_bSourceSelected = true;
    }
    if (IsManagerOpen()) {
        if (!m_bSourceSelected)
            GetDefaultSource();
        // Opened through a copy, so a refused open leaves the selection unchanged.
        TW_IDENTITY opened = m_sourceIdentity;
        m_bSourceOpen = CallSourceManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &opened);
        if (m_bSourceOpen) {
            m_sourceIdentity = opened;
            m_openSourceIdentity = opened;
        }
    }
    return IsSourceOpenNow();
}

int CTwainManager::ShouldTransfer(const TW_IMAGEINFO&)
{
    return kTransferImage;
}

bool CTwainManager::ShouldCloseSource()
{
    return true;
}

void CTwainManager::CopyImage(TW_HANDLE, const TW_IMAGEINFO&) {}

// The chain fixes the order: the image count is agreed while the source is open but not yet
// enabled. An open source is reused even if another has been selected since, and it stays open
// when a later step fails.
bool CTwainManager::Acquire(int count)
{
    return (IsSourceOpenNow() || OpenSource(nullptr)) && SetImageCount(count) && EnableSource(true);
}

bool CTwainManager::SetCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT16 value)
{
    if (!IsSourceOpenNow())
        return false;
    TW_HANDLE block = TwainBlockAllocate(sizeof(TW_ONEVALUE));
    if (block == nullptr)
        return false;
    const TW_ONEVALUE one{itemType, value};
    std::memcpy(TwainBlockData(block), &one, sizeof(one));
    TW_CAPABILITY cap{capability, TWON_ONEVALUE, block};
    const bool ok = CallSourceManager(&m_openSourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    // The block is needed only during the call, so it is released whether or not the source
    // accepted the value.
    TwainBlockFree(block);
    return ok;
}

bool CTwainManager::GetCapability(TW_UINT16 capability, TW_UINT32& value)
{
    if (!IsSourceOpenNow())
        return false;
    TW_CAPABILITY cap{capability, TWON_DONTCARE16, nullptr};
    if (!CallSourceManager(&m_openSourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap))
        return false;
    // The container is read as a one-value whatever its type, but never past its end.
    const bool readable = TwainBlockSize(cap.hContainer) >= sizeof(TW_ONEVALUE);
    // A null container has size 0, so `value` keeps what the caller put there and the result is
    // false.
    if (readable) {
        TW_ONEVALUE one;
        std::memcpy(&one, TwainBlockData(cap.hContainer), sizeof(one));
        value = one.Item;
    }
    TwainBlockFree(cap.hContainer);
    return readable;
}

bool CTwainManager::SetImageCount(int count)
{
    if (SetCapability(CAP_XFERCOUNT, TWTY_INT16, TW_UINT16(count))) {
        m_nImageCount = count;
        return true;
    }
    // On TWRC_CHECKSTATUS the count the source settled on is read back, set again and stored as
    // signed: 0xFFFF becomes -1, 5 stays 5.
    if (m_lastResult != TWRC_CHECKSTATUS)
        return false;
    TW_UINT32 current = 0;
    if (!GetCapability(CAP_XFERCOUNT, current) || !SetCapability(CAP_XFERCOUNT, TWTY_UINT16, TW_UINT16(current)))
        return false;
    m_nImageCount = int16_t(TW_UINT16(current));
    return true;
}

bool CTwainManager::EnableSource(bool showUI)
{
    if (!IsSourceOpenNow() || m_bSourceEnabled)
        return false;
    TW_USERINTERFACE ui{TW_BOOL(showUI ? 1 : 0), 0, m_hWndParent};
    m_bSourceEnabled = CallSourceManager(&m_openSourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    // ModalUI is the source's answer, so it is read after the call; without an enabled source the
    // value falls back to true.
    m_bModalUI = m_bSourceEnabled ? ui.ModalUI != 0 : true;
    return m_bSourceEnabled;
}

bool CTwainManager::ProcessMessage(TwainEventRecord* record)
{
    if (!IsSourceEnabled())
        return false;
    TW_EVENT event{record, MSG_NULL};
    // Bypasses CallSourceManager, because TWRC_NOTDSEVENT is an ordinary answer here and would
    // cost a status query for each such event and overwrite m_lastResult.
    const TW_UINT16 result =
        m_pfnEntry(&m_appIdentity, &m_openSourceIdentity, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    // Runs whatever the result was, and a whole transfer or close completes inside it, so the
    // source may no longer be open afterwards.
    HandleSourceEvent(event.TWMessage);
    return result == TWRC_DSEVENT;
}

void CTwainManager::HandleSourceEvent(TW_UINT16 message)
{
    switch (message) {
    case MSG_XFERREADY:
        TransferImages();
        break;
    case MSG_CLOSEDSREQ:
        if (ShouldCloseSource())
            CloseSource();
        break;
    default:
        break;
    }
}

void CTwainManager::ResetPendingTransfers()
{
    TW_PENDINGXFERS pending{};
    CallSourceManager(&m_openSourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
}

void CTwainManager::TransferImages()
{
    bool more = true;
    while (more) {
        TW_IMAGEINFO info{};
        // Checked in every round, since an override of CopyImage may have closed the source in the
        // one before.
        if (!IsSourceEnabled() ||
            !CallSourceManager(&m_openSourceIdentity, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info))
            return;
        const int decision = ShouldTransfer(info);
        if (decision == kCancelAllImages) {
            ResetPendingTransfers();
            return;
        }
        if (decision == kTransferImage) {
            TW_HANDLE handle = nullptr;
            CallSourceManager(&m_openSourceIdentity, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
            // A failure drops all pending images. A cancelled transfer copies nothing but still
            // goes on to MSG_ENDXFER.
            if (m_lastResult == TWRC_FAILURE) {
                ResetPendingTransfers();
                return;
            }
            if (m_lastResult == TWRC_XFERDONE)
                CopyImage(handle, info);
            TwainBlockFree(handle);
        }
        TW_PENDINGXFERS pending{};
        // Taken and skipped images alike are finished with MSG_ENDXFER, which reports how many
        // remain: with three pending the counts run 2, 1, 0 and the loop ends after the third
        // round.
        more = CallSourceManager(&m_openSourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) &&
               pending.Count != 0;
    }
}

bool CTwainManager::DisableSource()
{
    if (!IsSourceEnabled())
        return false;
    TW_USERINTERFACE ui{};
    // If the source refuses, the flag stays set and it goes on receiving events.
    if (CallSourceManager(&m_openSourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui))
        m_bSourceEnabled = false;
    return !m_bSourceEnabled;
}

bool CTwainManager::CloseSource()
{
    if (!IsSourceOpenNow())
        return false;
    DisableSource();
    const bool closed = CallSourceManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_openSourceIdentity);
    // Cleared even after a refusal, so that no further request goes to this source.
    m_bSourceOpen = false;
    m_bSourceEnabled = false;
    return closed;
}

bool CTwainManager::CloseSourceManager()
{
    if (!IsManagerOpen())
        return false;
    CloseSource();
    void* parent = m_hWndParent;
    const bool closed = CallSourceManager(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    // Cleared whatever the answer; OpenSource then fails until the library is unloaded and loaded
    // again.
    m_bManagerOpen = false;
    return closed;
}
