// The codec libraries that bring large dependency trees with them (libavif with its AV1 codecs,
// libheif with its HEVC ones, libjxl with highway and brotli) are opened the first time a picture
// of their format is read or written, not when the program starts: loading and relocating them
// and running their constructors costs every start several milliseconds, most starts read none
// of their formats.
//
// A codec file includes its library's header, then the library's calls list (AvifCalls.h,
// HeifCalls.h, JxlCalls.h), which turns each call into one through the address looked up on its
// first use; the code calling the library reads as before. A call of the library missing from
// the list fails to link, since the programs do not link the library itself. Every Decode or
// Encode first makes sure the library is open (RequireLibrary) and fails with a message when it
// cannot be.
#pragma once

#include <mutex>
#include <string>

class CLazyLibrary {
public:
    explicit CLazyLibrary(const char* soname) : m_soname(soname) {}
    CLazyLibrary(const CLazyLibrary&) = delete;
    CLazyLibrary& operator=(const CLazyLibrary&) = delete;

    // Opens the library once (any thread); false, with Error() saying why, when it cannot be.
    bool Open();
    // The address of one of its functions. Only after Open succeeded: the library is the one of
    // the soname the program was built against, which exports every function of its header.
    void* Symbol(const char* name);
    const char* Soname() const { return m_soname; }
    const std::string& Error() const { return m_error; }

private:
    const char* m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
    std::string m_error;
};

CLazyLibrary& AvifLibrary();
CLazyLibrary& HeifLibrary();
CLazyLibrary& JxlLibrary();

// Inside a codec: opens library, or ends the codec with a message naming it.
void RequireLibrary(CLazyLibrary& library);

// The function named, called through the address looked up once (per place of use).
#define LUMACREST_LAZY_CALL(library, function)                                                           \
    (*[]() noexcept {                                                                                    \
        static const auto address = reinterpret_cast<decltype(&::function)>((library).Symbol(#function)); \
        return address;                                                                                  \
    }())
