/*
 * Opens each codec library at most once and keeps the outcome, so a failed open is not retried.
 * Nothing here closes a handle, which the addresses cached at the places of use rely on.
 */
#include "formats/LazyLibrary.h"

#include <dlfcn.h>

#include "core/CodecError.h"

bool CLazyLibrary::Open()
{
    std::call_once(m_once, [this] {
        // RTLD_NOW makes unresolved symbols fail here, where the reason can be kept, not at a
        // later call.
        m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            const char* why = dlerror();
            m_error = why != nullptr ? why : "not found";
        }
    });
    return m_handle != nullptr;
}

void* CLazyLibrary::Symbol(const char* name) { return Open() ? dlsym(m_handle, name) : nullptr; }

// The sonames come from the build, which reads them from the libraries it found.
CLazyLibrary& AvifLibrary()
{
    static CLazyLibrary library(LUMACREST_AVIF_SONAME);
    return library;
}

CLazyLibrary& HeifLibrary()
{
    static CLazyLibrary library(LUMACREST_HEIF_SONAME);
    return library;
}

CLazyLibrary& JxlLibrary()
{
    static CLazyLibrary library(LUMACREST_JXL_SONAME);
    return library;
}

void RequireLibrary(CLazyLibrary& library)
{
    if (!library.Open())
        ThrowCodecError(std::string("Cannot load ") + library.Soname() + ": " + library.Error());
}
