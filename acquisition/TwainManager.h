// The program's side of TWAIN: loads a source manager library, lets the user choose a source,
// opens and enables it with its own window, offers it the program's events, and takes every
// image it delivers as a native transfer (a packed DIB), handing each one to CopyImage.
//
// The main frame derives from CTwainManager. It calls InitTwainManager(main window) once it is
// created, routes every event to ProcessMessage while IsSourceEnabled() (CTwainEventFilter does
// that for a Qt program), runs SelectSource() and Acquire(-1) for the two File commands, calls
// CloseSourceManager() when the main window closes, and implements CopyImage (a new document
// "Acquired Image %d" made from the block with CreateImageFromNativeTransfer) and ShowMessage.
// Everything runs on the thread of the program's event loop.
#pragma once

#include <string>
#include <vector>

#include "Twain.h"
#include "TwainBridge.h"

class CDibImage;

// The message shown when no source manager could be loaded.
inline constexpr const char* kUnableToLoadTwainDriver = "Unable to load Twain Driver.";
// Title of a document made from an acquired image, with the program's running number.
inline constexpr const char* kAcquiredImageTitle = "Acquired Image %d";
// Environment variable naming a source manager library to load before the program's own.
inline constexpr const char* kTwainDsmEnvironment = "LUMACREST_TWAIN_DSM";

// Makes `image` from a native transfer's block (the block stays the caller's). False when the
// handle is not a block or does not hold a usable packed DIB.
bool CreateImageFromNativeTransfer(CDibImage& image, TW_HANDLE handle);

// The answers of ShouldTransfer.
enum TransferDecision { kTransferImage = 0, kSkipImage = 1, kCancelAllImages = 2 };

class CTwainManager {
public:
    CTwainManager() = default;
    // Loads the source manager for the window at once (see LoadSourceManager).
    explicit CTwainManager(void* window);
    virtual ~CTwainManager();
    CTwainManager(const CTwainManager&) = delete;
    CTwainManager& operator=(const CTwainManager&) = delete;

    virtual void GetIdentity();
    virtual bool SelectSource();
    // Opens the given source, or with null the selected one (the default when none is).
    virtual bool OpenSource(const TW_IDENTITY* source = nullptr);
    // What to do with the image described: a TransferDecision.
    virtual int ShouldTransfer(const TW_IMAGEINFO& info);
    virtual bool DisableSource();
    virtual bool ShouldCloseSource();
    // One delivered image; `handle` holds a packed DIB and is freed right after the call.
    virtual void CopyImage(TW_HANDLE handle, const TW_IMAGEINFO& info);

    // Hooks for the program beyond the protocol.
    // A message for the user with an OK button (only kUnableToLoadTwainDriver is shown).
    virtual void ShowMessage(const char* text);
    // The source manager libraries to try, in order (see DefaultSourceManagerCandidates).
    virtual std::vector<std::string> GetSourceManagerCandidates() const;

    // Loads the source manager for the main window and tells the user once when none loads.
    bool InitTwainManager(void* window);

    bool LoadSourceManager(void* window);
    void UnloadSourceManager();
    bool IsLoaded() const { return m_hSourceManager != nullptr && m_pfnEntry != nullptr; }
    bool IsManagerOpen() const { return IsLoaded() && m_bManagerOpen; }
    bool IsSourceOpenNow() const { return IsManagerOpen() && m_bSourceOpen; }
    bool IsSourceEnabled() const { return IsSourceOpenNow() && m_bSourceEnabled; }
    bool IsSourceSelected() const { return m_bSourceSelected; }

    bool CallSourceManager(TW_IDENTITY* destination, TW_UINT32 group, TW_UINT16 dataType, TW_UINT16 message,
                           TW_MEMREF data);
    void GetDefaultSource();
    bool Acquire(int count);
    bool SetImageCount(int count);
    bool EnableSource(bool showUI);
    // Offers one event of the program to the enabled source; true when it was the source's.
    bool ProcessMessage(TwainEventRecord* event);
    bool CloseSource();
    bool CloseSourceManager();

    TW_UINT16 LastResult() const { return m_lastResult; }
    const TW_STATUS& Status() const { return m_status; }
    const TW_IDENTITY& AppIdentity() const { return m_appIdentity; }
    const TW_IDENTITY& SourceIdentity() const { return m_sourceIdentity; }
    const TW_IDENTITY& OpenSourceIdentity() const { return m_openSourceIdentity; }
    int ImageCount() const { return m_nImageCount; }
    bool ModalUI() const { return m_bModalUI; }
    void* ParentWindow() const { return m_hWndParent; }
    // The library that was loaded, empty when none is.
    const std::string& LoadedLibrary() const { return m_loadedPath; }

    // $LUMACREST_TWAIN_DSM, then the program's own source manager beside the executable (and in
    // ../lib/lumacrest for an installed program), then the one in the build tree.
    static std::vector<std::string> DefaultSourceManagerCandidates();

protected:
    void HandleSourceEvent(TW_UINT16 message);
    void TransferImages();
    bool SetCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT16 value);
    bool GetCapability(TW_UINT16 capability, TW_UINT32& value);
    void ResetPendingTransfers();

private:
    bool LoadLibrary(const std::string& path);

    void* m_hSourceManager = nullptr;
    DSMENTRYPROC m_pfnEntry = nullptr;
    TW_IDENTITY m_appIdentity{};
    TW_IDENTITY m_sourceIdentity{};
    TW_STATUS m_status{};
    TW_UINT16 m_lastResult = TWRC_SUCCESS;
    void* m_hWndParent = nullptr;
    bool m_bSourceSelected = false;
    bool m_bManagerOpen = false;
    bool m_bSourceOpen = false;
    bool m_bSourceEnabled = false;
    bool m_bModalUI = true;
    int m_nImageCount = -1;
    // The identity the open source was opened with: every call to it goes there, so choosing
    // another source while one is open only changes which one the next open takes.
    TW_IDENTITY m_openSourceIdentity{};
    std::string m_loadedPath;
};
