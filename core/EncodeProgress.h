// How far a save has come, and whether it is to stop. Writers work on a ghost of the image being
// saved; the ghost passes the rows written on to that image's progress field, and that image's
// escape field asks the save to stop (the document sets it for Esc and when it closes). A writer
// told to stop gives up with kSaveCancelled and writes nothing more; the atomic save then keeps
// the old file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/CodecError.h"
#include "core/DibImage.h"

class CImageStream;

inline constexpr char kSaveCancelled[] = "Save cancelled.";

// The image whose run fields stand for the save a writer does: the image it ghosts, or itself.
inline CDibImage& SaveTarget(const CDibImage& writer)
{
    // The run fields are written by whichever thread runs the save, also on a const image.
    return writer.info.ghostOf != nullptr ? *writer.info.ghostOf : const_cast<CDibImage&>(writer);
}

// The save was asked to stop.
inline bool SaveStopRequested(const CDibImage& writer) { return SaveTarget(writer).info.escape != 0; }

// Reports done of total units (rows, as a rule) written; false when the save is to stop.
inline bool EncodeProgress(const CDibImage& writer, int64_t done, int64_t total)
{
    CDibImage& target = SaveTarget(writer);
    if (total > 0 && done >= 0)
        target.info.progress = int32_t((done < total ? done : total) * 100 / total);
    return target.info.escape == 0;
}

// The same for the writers whose failures travel as a CodecError.
inline void EncodeProgressOrThrow(const CDibImage& writer, int64_t done, int64_t total)
{
    if (!EncodeProgress(writer, done, total))
        ThrowCodecError(kSaveCancelled);
}

// Writes bytes of whole rows of the writer (rows of rowBytes each, from rows on) a band at a time
// with progress between bands. False when a write fails, or when the save is to stop (lastError
// then says so).
bool WriteRowBands(CDibImage& writer, CImageStream& stream, const uint8_t* rows, size_t bytes);
