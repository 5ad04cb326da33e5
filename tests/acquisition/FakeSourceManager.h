// A scripted TWAIN source manager for the tests: a shared library exporting DSM_Entry like any
// source manager, plus these functions, through which a test sets what its sources do and reads
// back every call the program made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquisition/TwainBridge.h"

struct FakeScript {
    int sources = 2;           // "Fake Source 1", "Fake Source 2", ...: Ids 101, 102, ...
    int defaultSource = 0;     // what MSG_GETDEFAULT answers
    int userSelects = 1;       // what MSG_USERSELECT answers; -1 cancels
    bool openDsmFails = false;
    bool refuseAnyCount = false; // CAP_XFERCOUNT -1 is answered with TWRC_CHECKSTATUS
    int16_t ownCount = 1;        // the count the source has before and after such a refusal
    int images = 1;              // pictures announced by one MSG_XFERREADY
    int failImage = -1;          // the picture (0-based) whose native transfer fails
};

struct FakeCall {
    uint32_t group = 0;
    uint16_t dataType = 0;
    uint16_t message = 0;
    uint32_t destination = 0; // the destination's Id; 0 for the manager itself
    uint32_t identity = 0;    // DAT_IDENTITY: the Id passed in
    uint16_t itemType = 0;    // DAT_CAPABILITY MSG_SET: the one-value sent
    uint32_t item = 0;
    uint16_t result = 0;
};

// Starts over with a new script: everything closed, the call log empty.
void FakeDsmReset(const FakeScript& script);
const std::vector<FakeCall>& FakeDsmCalls();
// What the next MSG_USERSELECT answers (-1 cancels).
void FakeDsmSetUserSelects(int index);
// Fills `record` with the event the enabled source posts to announce `message`
// (MSG_XFERREADY or MSG_CLOSEDSREQ); false when no source is enabled.
bool FakeDsmPostEvent(uint16_t message, TwainEventRecord& record);
// The Id of the source that is open, 0 when none is; whether it is enabled.
uint32_t FakeDsmOpenSource();
bool FakeDsmEnabled();
// The colour of fake picture `index`: red = 40 * (index + 1), green 20, blue 30; its size is
// (3 + index) x 2.
uint8_t FakePictureRed(int index);
