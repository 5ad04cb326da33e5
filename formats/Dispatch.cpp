// Decode and Encode by format code: the codec of the format reads into a temporary object whose
// result moves into this image only on success, or writes from a ghost of this image.
#include <string>
#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "core/DibImage.h"
#include "core/EncodeProgress.h"
#include "core/ImageStream.h"
#include "formats/DibImageAvif.h"
#include "formats/DibImageBmp.h"
#include "formats/DibImageGif.h"
#include "formats/DibImageHeif.h"
#include "formats/DibImageIco.h"
#include "formats/DibImageJpeg.h"
#include "formats/DibImageJxl.h"
#include "formats/DibImagePcx.h"
#include "formats/DibImagePng.h"
#include "formats/DibImageRaw.h"
#include "formats/DibImageTga.h"
#include "formats/DibImageTiff.h"
#include "formats/DibImageWebp.h"

namespace {

const char kUnsupported[] = "Unsupported operation for this format";

// Codecs that keep working state of their own start each call with it zeroed.
void ResetCodecState(CDibImage&) {}
void ResetCodecState(CDibImageGif& codec) { codec.ResetState(); }

template <typename Codec> bool DecodeWith(CDibImage& target, CImageStream& stream, uint32_t code)
{
    Codec codec(code);
    ResetCodecState(codec);
    codec.info.frameToLoad = target.info.frameToLoad;
    if (code == IMAGE_FORMAT_RAW) {
        codec.info = target.info;
        codec.info.ghostOf = nullptr;
        codec.info.bits = nullptr;
        codec.info.formatCode = code;
        // The settings carry over, not the colour profile of the picture read before.
        codec.info.iccProfile.reset();
    }
    if (!codec.Decode(stream)) {
        target.SetLastError(codec.info.lastError);
        return false;
    }
    target.Transfer(codec);
    return true;
}

template <typename Codec> bool EncodeWith(CDibImage& source, CImageStream& stream, uint32_t code)
{
    Codec codec(code);
    ResetCodecState(codec);
    codec.Ghost(source);
    codec.info.formatCode = code;
    bool ok = codec.Encode(stream);
    if (!ok)
        source.SetLastError(codec.info.lastError);
    // The writer may refresh the header copy at the start of the shared block; keep ours in step.
    return ok;
}

} // namespace

bool CDibImage::Decode(const char* fileName, uint32_t code)
{
    if (fileName == nullptr)
        return false;
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr)
        return false;
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        SetLastError("Is a directory");
        return false;
    }
    bool ok = Decode(file, code);
    std::fclose(file);
    return ok;
}

bool CDibImage::Decode(FILE* file, uint32_t code)
{
    CImageStream stream(file);
    bool ok = Decode(stream, code);
    stream.Close();
    return ok;
}

bool CDibImage::Decode(CImageStream& stream, uint32_t code)
{
    switch (code) {
    case IMAGE_FORMAT_BMP: return DecodeWith<CDibImageBmp>(*this, stream, code);
    case IMAGE_FORMAT_JPG: return DecodeWith<CDibImageJpeg>(*this, stream, code);
    case IMAGE_FORMAT_PNG: return DecodeWith<CDibImagePng>(*this, stream, code);
    case IMAGE_FORMAT_TIF: return DecodeWith<CDibImageTiff>(*this, stream, code);
    case IMAGE_FORMAT_GIF: return DecodeWith<CDibImageGif>(*this, stream, code);
    case IMAGE_FORMAT_ICO: return DecodeWith<CDibImageIco>(*this, stream, code);
    case IMAGE_FORMAT_TGA: return DecodeWith<CDibImageTga>(*this, stream, code);
    case IMAGE_FORMAT_PCX: return DecodeWith<CDibImagePcx>(*this, stream, code);
    case IMAGE_FORMAT_RAW: return DecodeWith<CDibImageRaw>(*this, stream, code);
    case IMAGE_FORMAT_WEBP: return DecodeWith<CDibImageWebp>(*this, stream, code);
    case IMAGE_FORMAT_AVIF: return DecodeWith<CDibImageAvif>(*this, stream, code);
    case IMAGE_FORMAT_HEIF: return DecodeWith<CDibImageHeif>(*this, stream, code);
    case IMAGE_FORMAT_JXL: return DecodeWith<CDibImageJxl>(*this, stream, code);
    default: break;
    }
    SetLastError(kUnsupported);
    return false;
}

bool CDibImage::Encode(const char* fileName, uint32_t code)
{
    if (fileName == nullptr)
        return false;
    if (code >= IMAGE_FORMAT_COUNT || IsReadOnlyFormat(code)) {
        SetLastError(kUnsupported);
        return false;
    }
    // The file is replaced only when the codec wrote everything; a failure keeps the old one.
    bool encoded = true;
    std::string error;
    bool ok = AtomicWriteFile(fileName, [&](FILE* file) {
        encoded = Encode(file, code);
        // A stop request that came after the writer's last look (or that its library could not
        // see) still abandons the save, before the file is replaced.
        if (encoded && SaveStopRequested(*this)) {
            SetLastError(kSaveCancelled);
            encoded = false;
        }
        return encoded;
    }, error);
    // A file that could not take the bytes (a full disk, a failed write, sync or rename) names
    // that reason, also when it made the codec give up; otherwise the codec's own message stands
    // (a failed codec call leaves exactly its message here).
    if (!ok && (!error.empty() || encoded || GetLastError()[0] == '\0'))
        SetLastError(error.empty() ? "Error writing file" : error.c_str());
    if (ok)
        EncodeProgress(*this, 1, 1);
    return ok;
}

bool CDibImage::Encode(FILE* file, uint32_t code)
{
    CImageStream stream(file);
    bool ok = Encode(stream, code);
    if (ok && (stream.Flush() != 0 || stream.Error() != 0)) {
        SetLastError("Error writing file");
        ok = false;
    }
    stream.Close();
    return ok;
}

bool CDibImage::Encode(CImageStream& stream, uint32_t code)
{
    switch (code) {
    case IMAGE_FORMAT_BMP: return EncodeWith<CDibImageBmp>(*this, stream, code);
    case IMAGE_FORMAT_JPG: return EncodeWith<CDibImageJpeg>(*this, stream, code);
    case IMAGE_FORMAT_PNG: return EncodeWith<CDibImagePng>(*this, stream, code);
    case IMAGE_FORMAT_TIF: return EncodeWith<CDibImageTiff>(*this, stream, code);
    case IMAGE_FORMAT_GIF: return EncodeWith<CDibImageGif>(*this, stream, code);
    case IMAGE_FORMAT_ICO: return EncodeWith<CDibImageIco>(*this, stream, code);
    case IMAGE_FORMAT_TGA: return EncodeWith<CDibImageTga>(*this, stream, code);
    case IMAGE_FORMAT_RAW: return EncodeWith<CDibImageRaw>(*this, stream, code);
    case IMAGE_FORMAT_WEBP: return EncodeWith<CDibImageWebp>(*this, stream, code);
    case IMAGE_FORMAT_AVIF: return EncodeWith<CDibImageAvif>(*this, stream, code);
    case IMAGE_FORMAT_JXL: return EncodeWith<CDibImageJxl>(*this, stream, code);
    default: break;
    }
    SetLastError(kUnsupported);
    return false;
}
