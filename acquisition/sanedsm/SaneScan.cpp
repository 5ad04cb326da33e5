/*
 * Runs one scan from start to result on a worker thread of its own. Run holds the SANE lock from
 * BeginScan to EndScan, while Scan loops over the frames, passes each chunk from the broker to
 * CSaneFrames and turns the finished picture into a DIB. The other threads see the worker through
 * atomics: the progress, the cancel flag and the finished flag. The result itself is not locked,
 * so TakeResult joins the worker before it moves the result out.
 */
#include "SaneScan.h"

#include <cmath>
#include <mutex>

#include "SaneDevices.h"
#include "SaneFrames.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

TW_FIX32 ToFix32(double value)
{
    const long scaled = std::lround(value * 65536.0);
    TW_FIX32 fix;
    fix.Whole = TW_INT16(scaled >> 16);
    fix.Frac = TW_UINT16(scaled & 0xFFFF);
    return fix;
}

} // namespace

TW_IMAGEINFO MakeImageInfo(double dpi, int width, int height, int samplesPerPixel, int bitsPerPixel)
{
    TW_IMAGEINFO info{};
    info.XResolution = ToFix32(dpi);
    info.YResolution = ToFix32(dpi);
    info.ImageWidth = width;
    info.ImageLength = height;
    info.SamplesPerPixel = TW_INT16(samplesPerPixel);
    const int bitsPerSample = bitsPerPixel == 1 ? 1 : 8;
    // The array in TW_IMAGEINFO has eight places, hence the second bound. An RGB picture of 24
    // bits fills three of them with 8.
    for (int i = 0; i < samplesPerPixel && i < 8; i++)
        info.BitsPerSample[i] = TW_INT16(bitsPerSample);
    info.BitsPerPixel = TW_INT16(bitsPerPixel);
    info.Planar = 0;
    info.PixelType = bitsPerPixel == 1 ? TWPT_BW : (samplesPerPixel == 3 ? TWPT_RGB : TWPT_GRAY);
    info.Compression = TWCP_NONE;
    return info;
}

CSaneScan::CSaneScan(SaneHandleId handle, double dpi, std::function<void()> finished)
    : m_handle(handle), m_dpi(dpi), m_onFinished(std::move(finished))
{
    // Started in the body, when the members Run uses are already initialised.
    m_thread = std::thread(&CSaneScan::Run, this);
}

CSaneScan::~CSaneScan()
{
    if (!Finished())
        Cancel();
    // Not joinable when TakeResult has joined it already; destroying a thread that is still
    // joinable would end the program.
    if (m_thread.joinable())
        m_thread.join();
}

void CSaneScan::Cancel()
{
    // The flag is set before the interrupt, so that Scan finds it set when the interrupted call
    // returns and reports Cancelled rather than a failure. The SANE lock is not taken here, as the
    // worker holds it for the whole scan.
    m_cancelled.store(true, std::memory_order_relaxed);
    CSaneBroker::Instance().Interrupt(m_handle);
}

// Waits for the worker if it still runs. The result is moved out, so it can be taken once.
SaneScanResult CSaneScan::TakeResult()
{
    if (m_thread.joinable())
        m_thread.join();
    return std::move(m_result);
}

void CSaneScan::Run()
{
    {
        std::lock_guard<std::mutex> lock(SaneMutex());
        // A Cancel from here on cuts the scan's calls short; one before it ends the scan at once.
        CSaneBroker::Instance().BeginScan();
        m_result = Scan();
        // Ends the scan on the device (SANE wants this after the last frame, too).
        CSaneBroker::Instance().EndScan(m_handle);
    }
    // Set after the SANE lock is released and before the callback, so the callback finds
    // Finished() true and the lock free. The release order makes the result visible to a thread
    // that sees the flag.
    m_finished.store(true, std::memory_order_release);
    if (m_onFinished)
        m_onFinished();
}

SaneScanResult CSaneScan::Scan()
{
    SaneScanResult result;
    CSaneBroker& broker = CSaneBroker::Instance();
    CSaneFrames frames;
    std::vector<uint8_t> buffer(kReadChunk);
    // Every early end goes through here. A cancel outranks the outcome passed in, because a device
    // stopped midway may report some other error. The height is given as 0, since no picture was
    // finished.
    auto fail = [&](SaneScanResult::Outcome outcome, const std::string& message) {
        result.outcome = m_cancelled.load(std::memory_order_relaxed) ? SaneScanResult::Cancelled : outcome;
        result.message = message;
        result.info = MakeImageInfo(m_dpi, frames.Width(), 0, frames.SamplesPerPixel(), frames.BitsPerPixel());
        return result;
    };
    // One round for each frame: a gray or RGB picture takes one, a three-pass device three.
    while (!frames.Complete()) {
        if (m_cancelled.load(std::memory_order_relaxed))
            return fail(SaneScanResult::Cancelled, "Cancelled");
        SANE_Status status = broker.Start(m_handle);
        // An empty feeder is an outcome of its own only before the first frame; after that it
        // means an incomplete picture, which is a failure.
        if (status == SANE_STATUS_NO_DOCS && frames.FramesEnded() == 0)
            return fail(SaneScanResult::NoDocuments, CSaneBroker::StatusText(status));
        if (status != SANE_STATUS_GOOD)
            return fail(status == SANE_STATUS_CANCELLED ? SaneScanResult::Cancelled : SaneScanResult::Failed,
                        CSaneBroker::StatusText(status));
        SANE_Parameters parameters{};
        if ((status = broker.Parameters(m_handle, parameters)) != SANE_STATUS_GOOD)
            return fail(SaneScanResult::Failed, CSaneBroker::StatusText(status));
        if (!frames.BeginFrame(parameters))
            return fail(SaneScanResult::Failed, frames.LastError());
        // Progress runs over all frames together. With three frames of 1000 bytes, the second one
        // starts at 1000 of 3000, which is 33 percent.
        const uint64_t expected = frames.ExpectedFrameBytes() * uint64_t(frames.ExpectedFrames());
        const uint64_t before = frames.ExpectedFrameBytes() * uint64_t(frames.FramesEnded());
        uint64_t received = 0;
        m_progress.store(expected != 0 ? int(before * 100 / expected) : -1, std::memory_order_relaxed);
        for (;;) {
            SANE_Int length = 0;
            status = broker.Read(m_handle, buffer.data(), SANE_Int(buffer.size()), length);
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD)
                return fail(status == SANE_STATUS_CANCELLED ? SaneScanResult::Cancelled : SaneScanResult::Failed,
                            CSaneBroker::StatusText(status));
            // The negative check comes first, because a negative length turned into size_t would
            // become a huge one.
            if (length < 0 || size_t(length) > buffer.size() || !frames.Append(buffer.data(), size_t(length)))
                return fail(SaneScanResult::Failed, length < 0 ? "The device sent a negative length" : frames.LastError());
            received += uint64_t(length);
            // Capped at the expected total, so that a device sending more than it announced does
            // not push the progress past 100.
            if (expected != 0)
                m_progress.store(int(std::min<uint64_t>(before + received, expected) * 100 / expected),
                                 std::memory_order_relaxed);
        }
        // A cancelled device may end its data early as if the picture were complete.
        if (m_cancelled.load(std::memory_order_relaxed))
            return fail(SaneScanResult::Cancelled, "Cancelled");
        if (!frames.EndFrame())
            return fail(SaneScanResult::Failed, frames.LastError());
        // A gray or RGB frame is the whole picture; a colour frame says whether more follow.
        if (!frames.Complete() && parameters.last_frame)
            return fail(SaneScanResult::Failed, "The device ended the picture before all colours were sent");
    }
    result.dib = frames.PackedDib(m_dpi);
    if (result.dib.empty())
        return fail(SaneScanResult::Failed, "Not enough memory for the picture");
    result.outcome = SaneScanResult::Done;
    result.info = MakeImageInfo(m_dpi, frames.Width(), frames.Height(), frames.SamplesPerPixel(), frames.BitsPerPixel());
    m_progress.store(100, std::memory_order_relaxed);
    return result;
}
