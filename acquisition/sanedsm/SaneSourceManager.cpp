/*
 * Routes a program's TWAIN calls to the manager itself or to the one open source. Entry checks
 * that the manager is open and the caller is known, then handles source listing, selection and
 * opening here and passes calls with a destination on to that source. A program must open the
 * manager before it lists or opens sources, and closing the manager closes an open source too.
 * Failed manager calls leave a condition code in m_condition, which a status call returns and
 * clears. Device lists come from a search or from the selection dialog, and both end up in
 * Remember, which keeps the names that identity Ids are built on.
 */
#include "SaneSourceManager.h"

#include <QApplication>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "SaneBroker.h"
#include "SaneSource.h"
#include "SelectSourceDlg.h"

namespace {

// Cuts the text to leave room for a terminator and zeroes the rest of the field. A 40-character
// name in a 34-byte field keeps 33 characters and one zero. The capacity must be at least 1, or
// capacity - 1 wraps around.
void CopyText(char* target, size_t capacity, const std::string& text)
{
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), length);
    std::memset(target + length, 0, capacity - length);
}

// The field may come from the program without a terminator, so the length stops at the capacity.
std::string TextOf(const char* field, size_t capacity)
{
    return std::string(field, strnlen(field, capacity));
}

} // namespace

CSaneSourceManager& CSaneSourceManager::Instance()
{
    // Never destroyed: at process exit the toolkit its windows need may be gone already.
    static CSaneSourceManager* manager = new CSaneSourceManager;
    return *manager;
}

CSaneSourceManager::CSaneSourceManager() = default;

CSaneSourceManager::~CSaneSourceManager()
{
    Close();
}

TW_UINT16 CSaneSourceManager::Fail(TW_UINT16 condition)
{
    // Kept until a status call reads it; a later failure overwrites it.
    m_condition = condition;
    return TWRC_FAILURE;
}

// The order of the checks matters: opening must work before m_bOpen is set, and the status must be
// readable after a failed open. Only then are the open state and the caller's Id required.
TW_UINT16 CSaneSourceManager::Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 group,
                                    TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data)
{
    if (origin == nullptr)
        return TWRC_FAILURE;
    if (group == DG_CONTROL && dataType == DAT_PARENT)
        return Parent(origin, message, data);
    // The status of a failed call is there even when the manager did not open.
    if (group == DG_CONTROL && dataType == DAT_STATUS && message == MSG_GET)
        return Status(destination, static_cast<TW_STATUS*>(data));
    if (!m_bOpen || origin->Id != m_appId)
        return Fail(TWCC_SEQERROR);
    // Without a destination the call is meant for the manager, and identity calls are all that is
    // left for it here.
    if (destination == nullptr) {
        if (group == DG_CONTROL && dataType == DAT_IDENTITY)
            return Identity(message, static_cast<TW_IDENTITY*>(data));
        return Fail(TWCC_BADPROTOCOL);
    }
    // The Id must be that of the open source, so an identity kept from a source closed earlier is
    // refused unless the same device is open again.
    if (!m_source || destination->Id != m_source->Identity().Id)
        return Fail(TWCC_BADDEST);
    return m_source->Call(group, dataType, message, data, m_parent);
}

TW_UINT16 CSaneSourceManager::Parent(TW_IDENTITY* origin, TW_UINT16 message, TW_MEMREF data)
{
    if (message == MSG_OPENDSM) {
        if (m_bOpen)
            return Fail(TWCC_SEQERROR);
        // The lock covers only the broker's Init; a failure leaves m_bOpen false, so the program
        // may try again.
        SANE_Status status;
        {
            std::lock_guard<std::mutex> lock(SaneMutex());
            status = CSaneBroker::Instance().Init();
        }
        if (status != SANE_STATUS_GOOD)
            return Fail(TWCC_BUMMER);
        // The data is a pointer to the window pointer, not the window itself; without it the
        // dialogs get no parent.
        m_parent = data != nullptr ? *static_cast<QWidget**>(data) : nullptr;
        m_appId = 1;
        // The program must send this Id back in its origin with later calls, as Entry and
        // MSG_CLOSEDSM compare it.
        origin->Id = m_appId;
        m_bOpen = true;
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (message == MSG_CLOSEDSM) {
        if (!m_bOpen || origin->Id != m_appId)
            return Fail(TWCC_SEQERROR);
        Close();
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADPROTOCOL);
}

// Does nothing when already closed, so the destructor may call it after MSG_CLOSEDSM. m_knownNames
// is left alone, which keeps device Ids the same if the manager is opened again.
void CSaneSourceManager::Close()
{
    if (!m_bOpen)
        return;
    // The source is destroyed before Exit, while SANE is still up, and before this function takes
    // the SANE lock.
    m_source.reset();
    std::lock_guard<std::mutex> lock(SaneMutex());
    CSaneBroker::Instance().Exit();
    m_bOpen = false;
    m_bSearched = false;
    m_devices.clear();
    m_parent = nullptr;
}

TW_UINT16 CSaneSourceManager::Status(TW_IDENTITY* destination, TW_STATUS* status)
{
    if (status == nullptr)
        return Fail(TWCC_BADVALUE);
    *status = TW_STATUS{};
    if (destination == nullptr) {
        status->ConditionCode = m_condition;
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (!m_source || destination->Id != m_source->Identity().Id) {
        // Whatever went wrong on the way to a source that is not open was the manager's.
        status->ConditionCode = m_condition != TWCC_SUCCESS ? m_condition : TWCC_BADDEST;
        m_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    // An open source keeps its own condition code, separate from the manager's.
    status->ConditionCode = m_source->TakeCondition();
    return TWRC_SUCCESS;
}

TW_UINT16 CSaneSourceManager::Identity(TW_UINT16 message, TW_IDENTITY* identity)
{
    if (identity == nullptr)
        return Fail(TWCC_BADVALUE);
    switch (message) {
    case MSG_GETDEFAULT:
        if (Devices().empty())
            return Fail(TWCC_NODS);
        *identity = IdentityOf(m_devices.front());
        return TWRC_SUCCESS;
    case MSG_GETFIRST:
        // Forces a new search, so a listing started over also sees devices that were connected
        // since.
        m_bSearched = false;
        m_nextListed = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        // Reaching the end is not a failure and sets no condition code. Devices() also fills
        // m_devices before it is indexed below.
        if (m_nextListed >= Devices().size())
            return TWRC_ENDOFLIST;
        *identity = IdentityOf(m_devices[m_nextListed++]);
        return TWRC_SUCCESS;
    case MSG_USERSELECT:
        return UserSelect(identity);
    case MSG_OPENDS:
        return OpenSource(identity);
    case MSG_CLOSEDS:
        return CloseSource(identity);
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 CSaneSourceManager::UserSelect(TW_IDENTITY* identity)
{
    // Widgets need a QApplication; a plain QCoreApplication, or none at all, cannot show the
    // dialog.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return Fail(TWCC_BUMMER);
    CSelectSourceDlg dialog(NameFor(*identity), m_parent);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const SaneDevice* chosen = accepted ? dialog.Chosen() : nullptr;
    // Copied by value, so the identity below does not depend on the dialog's pointer; from here
    // on, chosen is only tested for null.
    const SaneDevice picked = chosen != nullptr ? *chosen : SaneDevice{};
    // A search cut short by Cancel says nothing about the devices.
    if (dialog.Searched())
        Remember(dialog.Devices());
    if (chosen == nullptr)
        return TWRC_CANCEL;
    *identity = IdentityOf(picked);
    return TWRC_SUCCESS;
}

TW_UINT16 CSaneSourceManager::OpenSource(TW_IDENTITY* identity)
{
    if (m_source)
        return Fail(TWCC_MAXCONNECTIONS);
    // A device is looked up by Id or name first; a blank identity has no name, gives null here and
    // falls to the first device.
    const SaneDevice* device = DeviceFor(*identity);
    // A blank identity asks for the default source.
    if (device == nullptr && identity->Id == 0 && identity->ProductName[0] == '\0' && !Devices().empty())
        device = &m_devices.front();
    if (device == nullptr)
        return Fail(TWCC_NODS);
    // The pointer leads into m_devices, which the next Remember replaces, so the device is copied
    // before it is used further.
    const SaneDevice chosen = *device;
    const TW_IDENTITY opened = IdentityOf(chosen);
    TW_UINT16 condition = TWCC_SUCCESS;
    // The program's identity is filled in only after this succeeds; on failure m_source stays null
    // and another source can be opened.
    m_source = CSaneSource::Open(chosen, opened, condition);
    if (!m_source)
        return Fail(condition);
    *identity = opened;
    return TWRC_SUCCESS;
}

TW_UINT16 CSaneSourceManager::CloseSource(TW_IDENTITY* identity)
{
    if (!m_source || identity->Id != m_source->Identity().Id)
        return Fail(TWCC_NODS);
    m_source.reset();
    return TWRC_SUCCESS;
}

const std::vector<SaneDevice>& CSaneSourceManager::Devices()
{
    // An empty result counts as searched too, so it is not repeated until MSG_GETFIRST or a
    // reopened manager.
    if (!m_bSearched)
        Remember(FindSaneDevices());
    return m_devices;
}

void CSaneSourceManager::Remember(std::vector<SaneDevice> devices)
{
    m_devices = std::move(devices);
    m_bSearched = true;
    // Names are only appended, never removed or reordered, because an Id is a position in this
    // list.
    for (const SaneDevice& device : m_devices) {
        if (std::find(m_knownNames.begin(), m_knownNames.end(), device.name) == m_knownNames.end())
            m_knownNames.push_back(device.name);
    }
}

TW_IDENTITY CSaneSourceManager::IdentityOf(const SaneDevice& device)
{
    auto known = std::find(m_knownNames.begin(), m_knownNames.end(), device.name);
    if (known == m_knownNames.end())
        known = m_knownNames.insert(m_knownNames.end(), device.name);
    TW_IDENTITY identity{};
    // The third known name gets Id 3; 0 stays free to mean that no Id was given.
    identity.Id = TW_UINT32(known - m_knownNames.begin()) + 1;
    identity.Version.MajorNum = 1;
    identity.Version.MinorNum = 0;
    identity.Version.Language = TWLG_ENGLISH_USA;
    identity.Version.Country = TWCY_USA;
    CopyText(identity.Version.Info, sizeof(identity.Version.Info), "SANE");
    identity.ProtocolMajor = 1;
    identity.ProtocolMinor = 9;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(identity.Manufacturer, sizeof(identity.Manufacturer), device.vendor);
    CopyText(identity.ProductFamily, sizeof(identity.ProductFamily), device.model);
    CopyText(identity.ProductName, sizeof(identity.ProductName), device.name);
    return identity;
}

std::string CSaneSourceManager::NameFor(const TW_IDENTITY& identity) const
{
    // A known Id wins over the product name: Id 2 gives m_knownNames[1], whatever the name field
    // says.
    if (identity.Id != 0 && identity.Id <= m_knownNames.size())
        return m_knownNames[identity.Id - 1];
    // An identity from elsewhere names its device by product name (cut to 33 characters).
    return TextOf(identity.ProductName, sizeof(identity.ProductName));
}

// The result points into m_devices and holds only until the next Remember. Null means that the
// identity has no name or that its device is not in the current list.
const SaneDevice* CSaneSourceManager::DeviceFor(const TW_IDENTITY& identity)
{
    const std::string name = NameFor(identity);
    if (name.empty())
        return nullptr;
    for (const SaneDevice& device : Devices()) {
        // The full name matches when it came from an Id; the cut one matches when it came from a
        // product name field. The first match in list order is taken.
        if (device.name == name || device.name.substr(0, sizeof(identity.ProductName) - 1) == name)
            return &device;
    }
    return nullptr;
}
