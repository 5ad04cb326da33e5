// The messages between the source manager and its SANE helper: what is written reads back, and a
// cut or lying message (a helper that died mid-write) reads as bad, never past its end.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquisition/sanedsm/SaneWire.h"

namespace {

TEST(SaneWireTest, WhatIsWrittenReadsBack)
{
    CWireWriter writer;
    const uint8_t bytes[] = {1, 2, 3, 250};
    writer.U32(7);
    writer.I32(-5);
    writer.F64(74.5);
    writer.Text("Color");
    writer.Text("");
    writer.Bytes(bytes, sizeof(bytes));
    CWireReader reader(writer.Body());
    EXPECT_EQ(reader.U32(), 7u);
    EXPECT_EQ(reader.I32(), -5);
    EXPECT_EQ(reader.F64(), 74.5);
    EXPECT_EQ(reader.Text(), "Color");
    EXPECT_EQ(reader.Text(), "");
    uint8_t read[8] = {};
    ASSERT_EQ(reader.Bytes(read, sizeof(read)), sizeof(bytes));
    EXPECT_EQ(std::memcmp(read, bytes, sizeof(bytes)), 0);
    EXPECT_TRUE(reader.Ok());
    reader.U32(); // past the end
    EXPECT_FALSE(reader.Ok());
}

TEST(SaneWireTest, ACutOrLyingBodyReadsAsBad)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool bytes; // read as a run of bytes (else as text)
    };
    auto length = [](uint32_t value, std::vector<uint8_t> rest) {
        std::vector<uint8_t> body(sizeof(value));
        std::memcpy(body.data(), &value, sizeof(value));
        body.insert(body.end(), rest.begin(), rest.end());
        return body;
    };
    const Case cases[] = {
        {"no length", {1, 0}, false},
        {"text longer than the body", length(5, {'a', 'b'}), false},
        {"huge text length", length(0xFFFFFFFFu, {'a'}), false},
        {"bytes longer than the body", length(3, {1}), true},
        {"bytes beyond the caller's buffer", length(9, {1, 2, 3, 4, 5, 6, 7, 8, 9}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWireReader reader(c.body);
        if (c.bytes) {
            uint8_t target[8] = {};
            EXPECT_EQ(reader.Bytes(target, sizeof(target)), 0u);
        } else {
            EXPECT_EQ(reader.Text(), "");
        }
        EXPECT_FALSE(reader.Ok());
        EXPECT_EQ(reader.U32(), 0u); // stays bad
    }
}

TEST(SaneWireTest, MessagesCrossASocketAndAnEndOrABadLengthIsNoMessage)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    CWireWriter writer;
    writer.Text("test:0");
    ASSERT_TRUE(SendWireMessage(ends[0], writer.Body()));
    ASSERT_TRUE(SendWireMessage(ends[0], {}));
    std::vector<uint8_t> body;
    ASSERT_TRUE(ReceiveWireMessage(ends[1], body));
    EXPECT_EQ(body, writer.Body());
    ASSERT_TRUE(ReceiveWireMessage(ends[1], body));
    EXPECT_TRUE(body.empty());

    // A length past the limit is refused before anything is allocated for it.
    const uint32_t tooLong = kSaneWireLimit + 1;
    ASSERT_EQ(write(ends[0], &tooLong, sizeof(tooLong)), ssize_t(sizeof(tooLong)));
    EXPECT_FALSE(ReceiveWireMessage(ends[1], body));

    // A message cut by the writer's end is no message; writing to a closed end fails quietly.
    const uint32_t promised = 10;
    ASSERT_EQ(write(ends[0], &promised, sizeof(promised)), ssize_t(sizeof(promised)));
    ASSERT_EQ(write(ends[0], "abc", 3), 3);
    close(ends[0]);
    EXPECT_FALSE(ReceiveWireMessage(ends[1], body));
    EXPECT_FALSE(ReceiveWireMessage(ends[1], body));
    int again[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
    close(again[1]);
    EXPECT_FALSE(SendWireMessage(again[0], writer.Body()));
    close(again[0]);
    close(ends[1]);
}

} // namespace
