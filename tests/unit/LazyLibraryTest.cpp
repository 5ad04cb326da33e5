// The codec libraries opened on first use: a library that cannot be opened fails the codec with
// a message naming it, the real ones open and their functions resolve.
#include <gtest/gtest.h>

#include <string>

#include "core/CodecError.h"
#include "core/DibImage.h"
#include "formats/LazyLibrary.h"

TEST(LazyLibrary, AMissingLibraryFailsTheCodecWithAMessageNamingIt)
{
    CLazyLibrary missing("liblumacrest-no-such-library.so.0");
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.Open()) << "tried once, the same answer after";
    EXPECT_FALSE(missing.Error().empty());
    EXPECT_EQ(missing.Symbol("anything"), nullptr);
    CDibImage image;
    EXPECT_FALSE(RunCodec(image, [&] {
        RequireLibrary(missing);
        return true;
    }));
    EXPECT_EQ(std::string(image.GetLastError()).rfind("Cannot load liblumacrest-no-such-library.so.0: ", 0), 0u)
        << image.GetLastError();
}

TEST(LazyLibrary, TheCodecLibrariesOpenAndTheirFunctionsResolve)
{
    struct Case {
        CLazyLibrary& library;
        const char* function;
    };
    const Case cases[] = {
        {AvifLibrary(), "avifDecoderCreate"},
        {HeifLibrary(), "heif_context_alloc"},
        {JxlLibrary(), "JxlDecoderCreate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library.Soname());
        ASSERT_TRUE(c.library.Open()) << c.library.Error();
        EXPECT_NE(c.library.Symbol(c.function), nullptr);
        EXPECT_EQ(c.library.Symbol("lumacrest_no_such_function"), nullptr);
    }
}
