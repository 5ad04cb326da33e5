// A scripted source manager for the protocol tests (see FakeSourceManager.h).
#include "FakeSourceManager.h"

#include <cstdio>
#include <cstring>

#include "core/DibTypes.h"

namespace {

constexpr uint32_t kFirstSourceId = 101;
constexpr int32_t kFakeEventType = 0x7FF0;

// The one state behind every call, a small machine: opening a source moves 3 to 4, enabling to 5,
// a delivered MSG_XFERREADY to 6, a native transfer to 7; ending the transfers leads back to 5,
// disabling to 4, closing to 3.
struct FakeState {
    FakeScript script;
    std::vector<FakeCall> calls;
    bool dsmOpen = false;
    uint32_t appId = 0;
    uint32_t openSource = 0;
    int state = 3; // the standard's states of the open source: 4 open, 5 enabled, 6 ready, 7 transferring
    int16_t count = -1;
    int nextImage = 0;  // the next picture to hand over
    int pending = 0;    // pictures still announced
    // Kept from a failed call until DAT_STATUS reads it, which sets it back to success.
    uint16_t condition = TWCC_SUCCESS;
    uint16_t postedMessage = 0;
    int cookie = 0;     // the address the source's events carry as receiver
};

// Resetting assigns into this same object, so the address of cookie stays the same for the whole
// run.
FakeState& State()
{
    static FakeState state;
    return state;
}

// Ids start at 101, so index 0 gives id 101 and "Fake Source 1"; 0 stays free to mean no source.
TW_IDENTITY SourceIdentity(int index)
{
    TW_IDENTITY identity{};
    identity.Id = kFirstSourceId + uint32_t(index);
    identity.ProtocolMajor = 1;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::snprintf(identity.Manufacturer, sizeof(identity.Manufacturer), "Lumacrest tests");
    std::snprintf(identity.ProductName, sizeof(identity.ProductName), "Fake Source %d", index + 1);
    return identity;
}

uint16_t Fail(uint16_t condition)
{
    State().condition = condition;
    return TWRC_FAILURE;
}

// A header followed by rows padded to four bytes: index 0 is 3 pixels wide, 9 bytes rounded up to
// 12; index 2 is 5 wide, 15 rounded up to 16. The size must agree with what DAT_IMAGEINFO reports.
std::vector<uint8_t> Picture(int index)
{
    const int width = 3 + index, height = 2;
    const size_t rowBytes = (size_t(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + rowBytes * height, 0);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 11811; // 300 dpi
    std::memcpy(dib.data(), &header, sizeof(header));
    for (int y = 0; y < height; y++) {
        uint8_t* row = dib.data() + sizeof(header) + size_t(y) * rowBytes;
        for (int x = 0; x < width; x++) {
            // A 24-bit DIB stores blue, green, red, so the value that tells the pictures apart
            // goes last.
            row[3 * x] = 30;
            row[3 * x + 1] = 20;
            row[3 * x + 2] = FakePictureRed(index);
        }
    }
    return dib;
}

uint16_t Identity(uint16_t message, TW_IDENTITY* identity)
{
    FakeState& s = State();
    switch (message) {
    case MSG_GETDEFAULT:
        *identity = SourceIdentity(s.script.defaultSource);
        return TWRC_SUCCESS;
    case MSG_USERSELECT:
        // A negative index plays the user cancelling; the caller's identity is left as it was.
        if (s.script.userSelects < 0)
            return TWRC_CANCEL;
        *identity = SourceIdentity(s.script.userSelects);
        return TWRC_SUCCESS;
    case MSG_OPENDS: {
        if (s.openSource != 0)
            return Fail(TWCC_MAXCONNECTIONS);
        // Signed arithmetic turns an id below 101 into a negative index, which the range check
        // refuses. Id 0 asks for the default source instead.
        int index = int(identity->Id) - int(kFirstSourceId);
        if (identity->Id == 0)
            index = s.script.defaultSource;
        if (index < 0 || index >= s.script.sources)
            return Fail(TWCC_NODS);
        *identity = SourceIdentity(index);
        s.openSource = identity->Id;
        s.state = 4;
        // Each opening starts from the source's own count, so a count set in an earlier session
        // does not carry over.
        s.count = s.script.ownCount;
        return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS:
        // An enabled source can't be closed; it has to be disabled first to be back in state 4.
        if (s.openSource == 0 || identity->Id != s.openSource || s.state != 4)
            return Fail(TWCC_SEQERROR);
        s.openSource = 0;
        s.state = 3;
        return TWRC_SUCCESS;
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

uint16_t Capability(uint16_t message, TW_CAPABILITY* cap, FakeCall& call)
{
    FakeState& s = State();
    if (cap->Cap != CAP_XFERCOUNT)
        return Fail(TWCC_CAPUNSUPPORTED);
    if (message == MSG_GET) {
        // The block is handed to the caller through hContainer and is not freed here. A count of
        // -1 is stored as 65535.
        TW_HANDLE block = TwainBlockAllocate(sizeof(TW_ONEVALUE));
        const TW_ONEVALUE one{TWTY_INT16, uint16_t(s.count)};
        std::memcpy(TwainBlockData(block), &one, sizeof(one));
        cap->ConType = TWON_ONEVALUE;
        cap->hContainer = block;
        return TWRC_SUCCESS;
    }
    if (message != MSG_SET || s.state != 4)
        return Fail(TWCC_SEQERROR);
    if (cap->ConType != TWON_ONEVALUE || TwainBlockSize(cap->hContainer) < sizeof(TW_ONEVALUE))
        return Fail(TWCC_BADVALUE);
    TW_ONEVALUE one;
    std::memcpy(&one, TwainBlockData(cap->hContainer), sizeof(one));
    // Noted before the value is judged, so the call log also shows a count that was refused.
    call.itemType = one.ItemType;
    call.item = one.Item;
    // Only the low 16 bits count: 0xFFFF becomes -1.
    const int16_t value = int16_t(uint16_t(one.Item));
    // The refusal is a TWRC_CHECKSTATUS, not a failure, so the condition is set without Fail(),
    // and the old count stays in force.
    if (value == -1 && s.script.refuseAnyCount) {
        s.condition = TWCC_BADVALUE;
        return TWRC_CHECKSTATUS;
    }
    s.count = value;
    return TWRC_SUCCESS;
}

uint16_t Source(uint32_t group, uint16_t dataType, uint16_t message, TW_MEMREF data, FakeCall& call)
{
    FakeState& s = State();
    if (group == DG_CONTROL && dataType == DAT_CAPABILITY)
        return Capability(message, static_cast<TW_CAPABILITY*>(data), call);
    if (group == DG_CONTROL && dataType == DAT_USERINTERFACE && message == MSG_ENABLEDS) {
        if (s.state != 4)
            return Fail(TWCC_SEQERROR);
        static_cast<TW_USERINTERFACE*>(data)->ModalUI = 0;
        s.state = 5;
        return TWRC_SUCCESS;
    }
    if (group == DG_CONTROL && dataType == DAT_USERINTERFACE && message == MSG_DISABLEDS) {
        if (s.state != 5)
            return Fail(TWCC_SEQERROR);
        s.state = 4;
        return TWRC_SUCCESS;
    }
    if (group == DG_CONTROL && dataType == DAT_EVENT && message == MSG_PROCESSEVENT) {
        auto* event = static_cast<TW_EVENT*>(data);
        const auto* record = static_cast<const TwainEventRecord*>(event->pEvent);
        event->TWMessage = MSG_NULL;
        // An event belongs to the source only if both type and receiver match; for others
        // TWMessage stays MSG_NULL.
        if (record == nullptr || record->type != kFakeEventType || record->receiver != &s.cookie)
            return TWRC_NOTDSEVENT;
        event->TWMessage = s.postedMessage;
        // The state changes when the event is delivered here, not when it is posted. Other
        // messages are passed on without a change of state.
        if (s.postedMessage == MSG_XFERREADY) {
            s.state = 6;
            s.pending = s.script.images;
            s.nextImage = 0;
        }
        return TWRC_DSEVENT;
    }
    if (group == DG_IMAGE && dataType == DAT_IMAGEINFO && message == MSG_GET) {
        if (s.state != 6)
            return Fail(TWCC_SEQERROR);
        auto* info = static_cast<TW_IMAGEINFO*>(data);
        info->ImageWidth = 3 + s.nextImage;
        info->ImageLength = 2;
        info->SamplesPerPixel = 3;
        info->BitsPerPixel = 24;
        info->PixelType = TWPT_RGB;
        return TWRC_SUCCESS;
    }
    if (group == DG_IMAGE && dataType == DAT_IMAGENATIVEXFER && message == MSG_GET) {
        if (s.state != 6)
            return Fail(TWCC_SEQERROR);
        // The state stays 6 after this failure, so the caller can still skip the picture with
        // MSG_ENDXFER or drop the rest with MSG_RESET.
        if (s.nextImage == s.script.failImage)
            return Fail(TWCC_OPERATIONERROR);
        const std::vector<uint8_t> dib = Picture(s.nextImage);
        TW_HANDLE block = TwainBlockAllocate(dib.size());
        std::memcpy(TwainBlockData(block), dib.data(), dib.size());
        *static_cast<TW_HANDLE*>(data) = block;
        s.state = 7;
        return TWRC_XFERDONE;
    }
    if (group == DG_CONTROL && dataType == DAT_PENDINGXFERS) {
        auto* pending = static_cast<TW_PENDINGXFERS*>(data);
        // Accepted in state 6 too, which skips a picture without fetching it. With two images the
        // first call reports 1 left and stays in 6, the second reports 0 and returns to 5.
        if (message == MSG_ENDXFER && (s.state == 6 || s.state == 7)) {
            s.pending--;
            s.nextImage++;
            s.state = s.pending > 0 ? 6 : 5;
            pending->Count = uint16_t(s.pending);
            return TWRC_SUCCESS;
        }
        // After a transfer (state 7) MSG_ENDXFER has to come first.
        if (message == MSG_RESET && s.state == 6) {
            s.pending = 0;
            s.state = 5;
            pending->Count = 0;
            return TWRC_SUCCESS;
        }
        return Fail(TWCC_SEQERROR);
    }
    return Fail(TWCC_BADPROTOCOL);
}

// The order of the checks matters: opening comes before the id check because it is what gives the
// application its id, and a null destination means the manager itself.
uint16_t Dispatch(TW_IDENTITY* origin, TW_IDENTITY* dest, uint32_t group, uint16_t dataType, uint16_t message,
                  TW_MEMREF data, FakeCall& call)
{
    FakeState& s = State();
    if (group == DG_CONTROL && dataType == DAT_PARENT && message == MSG_OPENDSM) {
        if (s.script.openDsmFails || s.dsmOpen)
            return Fail(TWCC_BUMMER);
        s.dsmOpen = true;
        s.appId = 7;
        origin->Id = s.appId;
        return TWRC_SUCCESS;
    }
    // The status of a failed call is there even when the manager did not open.
    if (group == DG_CONTROL && dataType == DAT_STATUS && message == MSG_GET) {
        static_cast<TW_STATUS*>(data)->ConditionCode = s.condition;
        s.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (!s.dsmOpen || origin->Id != s.appId)
        return Fail(TWCC_SEQERROR);
    if (group == DG_CONTROL && dataType == DAT_PARENT && message == MSG_CLOSEDSM) {
        if (s.openSource != 0)
            return Fail(TWCC_SEQERROR);
        s.dsmOpen = false;
        return TWRC_SUCCESS;
    }
    if (dest == nullptr) {
        if (group != DG_CONTROL || dataType != DAT_IDENTITY)
            return Fail(TWCC_BADPROTOCOL);
        // Taken before Identity() runs, which may overwrite the caller's structure: opening with
        // id 0 is logged as 0.
        call.identity = static_cast<TW_IDENTITY*>(data)->Id;
        return Identity(message, static_cast<TW_IDENTITY*>(data));
    }
    // Without the second test, a destination id of 0 would match when no source is open.
    if (dest->Id != s.openSource || s.openSource == 0)
        return Fail(TWCC_BADDEST);
    return Source(group, dataType, message, data, call);
}

} // namespace

// Clears the call log and any open source as well as the script.
void FakeDsmReset(const FakeScript& script)
{
    State() = FakeState{};
    State().script = script;
}

// Refers to the live log: later calls extend it and a reset empties it.
const std::vector<FakeCall>& FakeDsmCalls()
{
    return State().calls;
}

void FakeDsmSetUserSelects(int index)
{
    State().script.userSelects = index;
}

// Needs an enabled source. Only the latest message is remembered, so a second post also changes
// what an earlier, undelivered record reports.
bool FakeDsmPostEvent(uint16_t message, TwainEventRecord& record)
{
    FakeState& s = State();
    if (s.state < 5)
        return false;
    s.postedMessage = message;
    record = TwainEventRecord{};
    record.type = kFakeEventType;
    record.receiver = &s.cookie;
    return true;
}

uint32_t FakeDsmOpenSource()
{
    return State().openSource;
}

bool FakeDsmEnabled()
{
    return State().state >= 5;
}

// Index 0 gives 40, index 1 gives 80; from index 6 on the value wraps (280 becomes 24).
uint8_t FakePictureRed(int index)
{
    return uint8_t(40 * (index + 1));
}

// Logs each call after dispatching it, failed ones and status queries included, so that the entry
// holds the result.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                      TW_MEMREF pData)
{
    FakeCall call;
    call.group = DG;
    call.dataType = DAT;
    call.message = MSG;
    call.destination = pDest != nullptr ? pDest->Id : 0;
    call.result = Dispatch(pOrigin, pDest, DG, DAT, MSG, pData, call);
    State().calls.push_back(call);
    return call.result;
}
