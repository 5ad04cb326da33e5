// The program's own TWAIN source manager: every SANE device of the machine is a source. It
// keeps the one program that opened it, the devices found so far with the identities given to
// them, and the one source open at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../Twain.h"
#include "SaneDevices.h"

class QWidget;
class CSaneSource;

class CSaneSourceManager {
public:
    CSaneSourceManager();
    ~CSaneSourceManager();

    TW_UINT16 Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 group, TW_UINT16 dataType,
                    TW_UINT16 message, TW_MEMREF data);

    // The one instance behind DSM_Entry.
    static CSaneSourceManager& Instance();

private:
    TW_UINT16 Fail(TW_UINT16 condition);
    TW_UINT16 Parent(TW_IDENTITY* origin, TW_UINT16 message, TW_MEMREF data);
    TW_UINT16 Identity(TW_UINT16 message, TW_IDENTITY* identity);
    TW_UINT16 Status(TW_IDENTITY* destination, TW_STATUS* status);
    TW_UINT16 UserSelect(TW_IDENTITY* identity);
    TW_UINT16 OpenSource(TW_IDENTITY* identity);
    TW_UINT16 CloseSource(TW_IDENTITY* identity);
    void Close();

    // The devices found, searching once when none has been searched for yet.
    const std::vector<SaneDevice>& Devices();
    void Remember(std::vector<SaneDevice> devices);
    TW_IDENTITY IdentityOf(const SaneDevice& device);
    std::string NameFor(const TW_IDENTITY& identity) const;
    const SaneDevice* DeviceFor(const TW_IDENTITY& identity);

    bool m_bOpen = false;
    TW_UINT32 m_appId = 0;
    QWidget* m_parent = nullptr;
    TW_UINT16 m_condition = 0;
    bool m_bSearched = false;
    std::vector<SaneDevice> m_devices;
    // Every device name ever seen; a device's identity Id is its place here plus one, so it
    // stays the same for the whole run.
    std::vector<std::string> m_knownNames;
    size_t m_nextListed = 0; // MSG_GETNEXT's place in m_devices
    std::unique_ptr<CSaneSource> m_source;
};
