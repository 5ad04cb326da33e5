/*
 * Writes rows in bands, checking before each one whether the save should stop.
 */
#include "core/EncodeProgress.h"

#include <algorithm>

#include "core/ImageStream.h"

bool WriteRowBands(CDibImage& writer, CImageStream& stream, const uint8_t* rows, size_t bytes)
{
    // About a megabyte a band: few calls, and a stop request is seen within milliseconds.
    const size_t rowBytes = std::max<size_t>(writer.info.rowBytes, 1);
    // Whole rows only, at least one: 3000-byte rows give 349 rows, 1,047,000 bytes; a 2 MiB row
    // goes alone.
    const size_t band = rowBytes * std::max<size_t>((size_t(1) << 20) / rowBytes, 1);
    for (size_t done = 0; done < bytes;) {
        if (!EncodeProgress(writer, int64_t(done), int64_t(bytes))) {
            writer.SetLastError(kSaveCancelled);
            return false;
        }
        const size_t n = std::min(band, bytes - done);
        if (stream.Write(rows + done, 1, n) != n)
            return false;
        done += n;
    }
    // Everything is written, so a stop asked for now is ignored.
    EncodeProgress(writer, int64_t(bytes), int64_t(bytes));
    return true;
}
