// Bridge backend: the raw MMC command, the bridge's own commands (slots
// 6-15) and the chunked bridge write.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "test_sm333_fixture.h"

using namespace kbt;

namespace {

using kt::counting;

}  // namespace

// ------------------------------------------------------------ CDB bytes ----

// Every family, byte for byte.
TEST_F(BridgeTest, CdbBytesOfEachFamily)
{
    ready();
    uint16_t avg;
    uint8_t mode;
    // Room for the largest read below (three sectors).
    Bytes answer(3 * 512);
    Bytes data = pattern(0, 129);

    struct Case {
        const char *name;
        std::function<int()> call;
        Bytes cdb;
        bool data_in;
        uint32_t length;
        size_t at = 0;   // which of the call's commands
    };
    const std::vector<Case> cases = {
        {"init mode 1", [&] { return init(0x00000001) == 0 ? 0 : -1; },
         {0xF0, 0xF1, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"query f7", [&] { return dev->ops->bridge_query_f7(dev); },
         {0xF0, 0xF7, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"average", [&] { return dev->ops->bridge_read_average(dev, &avg); },
         {0xF0, 0xF1, 0x40, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"test mode", [&] { return dev->ops->bridge_read_test_mode(dev, &mode); },
         {0xF0, 0xF5, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"fa", [&] { return dev->ops->bridge_read_fa(dev, answer.data(), 512); },
         {0xF0, 0xFA, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"test ready", [&] { return dev->ops->test_ready(dev); },
         {0xF0, 0x26, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"check pass", [&] { return dev->ops->bridge_check_pass(dev); },
         {0xF0, 0xF1, 0x31, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"status", [&] { return dev->ops->bridge_read_status(dev, answer.data(), 512); },
         {0xF0, 0x26, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"f0", [&] { return dev->ops->bridge_read_f0(dev, answer.data(), 16); },
         {0xF0, 0xF0, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"CMD13", [&] { return __sm333_wait_for_idle(dev, 0x0007); },
         {0xF4, 0x09, 0x0D, 0x00, 0x07, 0x00, 0x00, 0x00, 0x20, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"CMD18", [&] { return dev->ops->read(dev, 0x00ABCDEF, 3, answer.data(), 1536); },
         {0xF4, 0x09, 0x12, 0x00, 0xAB, 0xCD, 0xEF, 0x00, 0x20, 0, 0, 0x04, 0, 0, 0, 0}, true, 2048},
        {"CMD12", [&] { return dev->ops->read(dev, 0x00ABCDEF, 3, answer.data(), 1536); },
         {0xF4, 0x09, 0x0C, 0, 0, 0, 0, 0x00, 0x20, 0, 0, 0x01, 0, 0, 0, 0}, true, 512, 1},
        {"CMD60", [&] { return __sm333_manufacturer_cmd(dev, 0x5A17C3E9); },
         {0xF4, 0x09, 0x3C, 0x5A, 0x17, 0xC3, 0xE9, 0x00, 0x20, 0, 0, 0x01, 0, 0, 0, 0}, true, 512},
        {"CMD17", [&] { return dev->ops->read(dev, 0x01020304, 1, answer.data(), 512); },
         {0xF4, 0x09, 0x11, 0x01, 0x02, 0x03, 0x04, 0x00, 0x20, 0, 0, 0x02, 0, 0, 0, 0}, true, 1024},
        {"CMD24", [&] { return dev->ops->write(dev, 0x0A0B0C0D, 1, data.data(), 512); },
         {0xF5, 0x09, 0x18, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x20, 0, 0, 0x01, 0, 0, 0, 0}, false, 512},
        {"CMD25", [&] { return dev->ops->write(dev, 0x01020304, 129, data.data(), 129 * 512); },
         {0xF5, 0x09, 0x19, 0x01, 0x02, 0x03, 0x04, 0x00, 0x20, 0, 0, 0x80, 0, 0, 0, 0}, false, 65536},
        {"continuation", [&] { return dev->ops->write(dev, 0x01020304, 129, data.data(), 129 * 512); },
         {0xF5, 0x09, 0xFF, 0x01, 0x02, 0x03, 0x84, 0x00, 0x20, 0, 0, 0x01, 0, 0, 0, 0}, false, 512, 1},
        {"chunked", [&] { return dev->ops->bridge_write_chunked(dev, data.data(), 3 * 512); },
         {0xF1, 0xF2, 0, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x00, 0x03, 0, 0, 0, 0}, false, 1536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge->clear_received();
        EXPECT_EQ(0, c.call());
        ASSERT_LT(c.at, sent().size());
        EXPECT_EQ((Sent{c.cdb, c.data_in, c.length}), sent()[c.at]);
    }
}

// ------------------------------------------------------------ raw command ----

TEST_F(BridgeTest, NoDataCommandCopiesAtMostSixteenResponseBytes)
{
    ready();
    bridge->set_response(9, counting(20, 0xC0));
    for (uint32_t length : {0u, 4u, 16u, 32u}) {
        SCOPED_TRACE(length);
        bridge->clear_received();
        Bytes response(32, 0xEE);
        ASSERT_EQ(0, dev->ops->mmc_exec_cmd(dev, 0, 9, 0x00070000, nullptr, 0, response.data(),
                                            length));
        EXPECT_EQ(std::vector<Sent>{mmc_in(9, 0x00070000, 1)}, sent());
        const uint32_t copied = length < 16 ? length : 16;
        Bytes expected = counting(copied, 0xC0);
        expected.resize(32, 0xEE);
        EXPECT_EQ(expected, response);
    }
    EXPECT_EQ(0, dev->ops->mmc_exec_cmd(dev, 0, 9, 0, nullptr, 0, nullptr, 16));
}

struct DataIn {
    uint32_t length;
    uint8_t blocks;
};

class BridgeRawRead : public BridgeTest, public ::testing::WithParamInterface<DataIn> {};

TEST_P(BridgeRawRead, ReadsDataThenTheStatusBlock)
{
    const DataIn &c = GetParam();
    ready();
    Bytes card_data = pattern(3, c.length / 512);
    bridge->set_raw_data(8, card_data);
    bridge->set_response(8, counting(16, 0x40));

    Bytes data(c.length + 1, 0xEE), response(16, 0xEE);
    ASSERT_EQ(0, dev->ops->mmc_exec_cmd(dev, 2, 8, 0x11223344, data.data(), c.length,
                                        response.data(), 16));
    EXPECT_EQ(std::vector<Sent>{mmc_in(8, 0x11223344, c.blocks)}, sent());
    EXPECT_EQ(c.blocks * 512u, c.length + 512);
    EXPECT_EQ(card_data, Bytes(data.begin(), data.begin() + c.length));
    EXPECT_EQ(0xEE, data[c.length]);
    EXPECT_EQ(counting(16, 0x40), response);
}

// Length 0 reads only the 512-byte status block and still returns its response.
INSTANTIATE_TEST_SUITE_P(Lengths, BridgeRawRead,
                         ::testing::Values(DataIn{0, 1}, DataIn{512, 2}, DataIn{65024, 128}),
    [](const auto &info) { return "Bytes" + std::to_string(info.param.length); });

TEST_F(BridgeTest, DataOutCommandSendsTheData)
{
    ready();
    Bytes data = pattern(1, 2);
    Bytes response(16, 0xEE);
    ASSERT_EQ(0, dev->ops->mmc_exec_cmd(dev, 1, 56, 0xCAFE0001, data.data(), 1024,
                                        response.data(), 16));
    EXPECT_EQ(std::vector<Sent>{mmc_out(56, 0xCAFE0001, 2)}, sent());
    ASSERT_EQ(1u, bridge->raw_written().size());
    EXPECT_EQ(data, bridge->raw_written()[0]);
    EXPECT_EQ(Bytes(16, 0xEE), response);   // no response for data-out

    // No data: block count 0, nothing to move.
    bridge->clear_received();
    ASSERT_EQ(0, dev->ops->mmc_exec_cmd(dev, 1, 56, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(std::vector<Sent>{mmc_out(56, 0, 0)}, sent());

    // 255 blocks is what the block-count byte can carry.
    Bytes big(255 * 512, 0x5A);
    bridge->clear_received();
    ASSERT_EQ(0, dev->ops->mmc_exec_cmd(dev, 1, 56, 0, big.data(), uint32_t(big.size()),
                                        nullptr, 0));
    EXPECT_EQ(std::vector<Sent>{mmc_out(56, 0, 255)}, sent());
}

struct ExecCode {
    const char *name;
    int type;
    uint8_t index;
    uint32_t length;
    bool fail_transfer;
    int result;
    size_t attempts;   // transfers that reached the bridge
    std::vector<BridgeRecord> records;
};

class BridgeRawCodes : public BridgeTest, public ::testing::WithParamInterface<ExecCode> {};

TEST_P(BridgeRawCodes, ReturnsItsCode)
{
    const ExecCode &c = GetParam();
    ready();
    if (c.fail_transfer)
        bridge->fail_mmc(c.index);
    Bytes data(256 * 512 + 512), response(16);
    EXPECT_EQ(c.result, __sm333_mmc_exec_cmd(dev, c.type, c.index, 0, data.data(), c.length,
                                             response.data(), 16));
    EXPECT_EQ(c.attempts, bridge->received().size());
    EXPECT_EQ(c.records, records());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BridgeRawCodes,
    ::testing::Values(
        ExecCode{"Unaligned", 0, 9, 100, false, -6, 0,
                 {{"sm333_intl", 387, "__sm333_mmc_exec_cmd",
                   "invalid buflen(100), which must be aligned with 512"}}},
        ExecCode{"UnalignedRead", 2, 8, 513, false, -6, 0,
                 {{"sm333_intl", 387, "__sm333_mmc_exec_cmd",
                   "invalid buflen(513), which must be aligned with 512"}}},
        ExecCode{"ReadTooLong", 2, 8, 65536, false, -4, 0, {}},
        // The block-count byte cannot carry 256 blocks.
        ExecCode{"WriteTooLong", 1, 56, 256 * 512, false, -4, 0, {}},
        ExecCode{"UnknownType", 3, 9, 0, false, -1, 0, {}},
        ExecCode{"NegativeType", -1, 9, 512, false, -1, 0, {}},
        // Transport failures: three attempts, then -1.
        ExecCode{"NoDataTransfer", 0, 9, 0, true, -1, 3, {}},
        ExecCode{"DataOutTransfer", 1, 56, 512, true, -1, 3, {}},
        ExecCode{"DataInTransfer", 2, 8, 512, true, -1, 3, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BridgeTest, FailedDataInLeavesTheCallersBuffersAlone)
{
    ready();
    bridge->fail_mmc(8);
    Bytes data(512, 0xEE), response(16, 0xEE);
    EXPECT_EQ(-1, dev->ops->mmc_exec_cmd(dev, 2, 8, 0, data.data(), 512, response.data(), 16));
    EXPECT_EQ(Bytes(512, 0xEE), data);
    EXPECT_EQ(Bytes(16, 0xEE), response);
}

// -------------------------------------------------------- bridge commands ----

TEST_F(BridgeTest, EveryBridgeSlotFoldsAFailedTransferIntoMinusOne)
{
    ready();
    uint16_t avg = 0xAAAA;
    uint8_t mode = 0xAA;
    Bytes buf(512);
    const std::vector<std::pair<const char *, std::function<int()>>> slots = {
        {"f7", [&] { return dev->ops->bridge_query_f7(dev); }},
        {"average", [&] { return dev->ops->bridge_read_average(dev, &avg); }},
        {"test mode", [&] { return dev->ops->bridge_read_test_mode(dev, &mode); }},
        {"fa", [&] { return dev->ops->bridge_read_fa(dev, buf.data(), 512); }},
        {"test ready", [&] { return dev->ops->test_ready(dev); }},
        {"check pass", [&] { return dev->ops->bridge_check_pass(dev); }},
        {"status", [&] { return dev->ops->bridge_read_status(dev, buf.data(), 512); }},
        {"f0", [&] { return dev->ops->bridge_read_f0(dev, buf.data(), 16); }},
        {"chunked", [&] { return dev->ops->bridge_write_chunked(dev, buf.data(), 512); }},
    };
    sim::Bridge::Fault every;
    every.kind = sim::Bridge::Fault::Kind::IoctlFailure;
    bridge->add_fault(every);
    for (const auto &[name, call] : slots) {
        SCOPED_TRACE(name);
        bridge->clear_received();
        EXPECT_EQ(-1, call());
        EXPECT_EQ(3u, bridge->received().size());   // the transport's three attempts
    }
    EXPECT_EQ(0xAAAA, avg);
    EXPECT_EQ(0xAA, mode);
}

TEST_F(BridgeTest, TestReadyFollowsTheBusyBit)
{
    ready();
    struct Case {
        uint8_t status_byte1;
        bool busy;
        int result;
    };
    for (const Case &c : {Case{0x00, false, 0}, Case{0x00, true, -1}, Case{0xFB, false, 0},
                          Case{0xFB, true, -1}}) {
        SCOPED_TRACE(testing::Message() << int(c.status_byte1) << " busy " << c.busy);
        Bytes status(512, 0);
        status[1] = c.status_byte1;
        bridge->set_status_answer(status);
        bridge->set_busy(c.busy);
        EXPECT_EQ(c.result, dev->ops->test_ready(dev));
    }
}

TEST_F(BridgeTest, CheckPassComparesFourBytesAt48)
{
    ready();
    struct Case {
        const char *text;
        int result;
    };
    for (const Case &c : {Case{"PASS", 0}, Case{"PASSED", 0}, Case{"pass", 1}, Case{"FAIL", 1},
                          Case{"", 1}}) {
        SCOPED_TRACE(c.text);
        bridge->set_pass_text(c.text);
        EXPECT_EQ(c.result, dev->ops->bridge_check_pass(dev));
    }
}

TEST_F(BridgeTest, AverageIsTheIntegerQuotientOfFiveValues)
{
    ready();
    struct Case {
        std::array<uint16_t, 5> values;
        uint16_t average;
    };
    for (const Case &c : {Case{{100, 200, 300, 400, 501}, 300},     // 1501 / 5, truncated
                          Case{{0x0102, 0, 0, 0, 0}, 51},           // most significant byte first
                          Case{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF},  // no 16-bit sum
                          Case{{4, 0, 0, 0, 0}, 0}}) {
        bridge->set_averages(c.values);
        uint16_t out = 0xAAAA;
        ASSERT_EQ(0, dev->ops->bridge_read_average(dev, &out));
        EXPECT_EQ(c.average, out);
    }
    EXPECT_EQ(0, dev->ops->bridge_read_average(dev, nullptr));
}

TEST_F(BridgeTest, TestModeChecksTheAnswerAndConvertsTheByte)
{
    ready();
    struct Case {
        uint8_t byte16;
        const char *tag;
        const char *ok;
        int result;
        uint8_t mode;   // when the result is 0
    };
    for (const Case &c : {Case{0x12, "TEST", "OK", 0, 10},   // 1 * 8 + 2
                          Case{0x38, "TEST", "OK", 0, 32},   // low nibble 8 is the largest
                          Case{0xF8, "TEST", "OK", 0, 128},
                          Case{0x01, "TEST", "OK", 0, 1},
                          Case{0x10, "TEST", "OK", 0, 8},
                          Case{0x09, "TEST", "OK", -1, 0},   // low nibble above 8
                          Case{0x00, "TEST", "OK", -1, 0},   // zero
                          Case{0x12, "TESX", "OK", -1, 0},
                          Case{0x12, "TEST", "NO", -1, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.byte16) << " " << c.tag << " " << c.ok);
        bridge->set_test_mode(c.byte16, c.tag, c.ok);
        uint8_t out = 0xAA;
        EXPECT_EQ(c.result, dev->ops->bridge_read_test_mode(dev, &out));
        EXPECT_EQ(c.result == 0 ? c.mode : 0xAA, out);
    }
    bridge->set_test_mode(0x12);
    EXPECT_EQ(0, dev->ops->bridge_read_test_mode(dev, nullptr));
}

TEST_F(BridgeTest, AnswerReadsCopyTheirShare)
{
    ready();
    bridge->set_fa_answer(counting(512, 0x10));
    Bytes status = counting(512, 0x80);
    status[1] = 0;   // not busy
    bridge->set_status_answer(status);
    bridge->set_f0_answer(counting(512, 0x00));

    struct Case {
        const char *name;
        int (*slot)(phy_device *, void *, uint32_t);
        uint32_t length;
        Bytes expected;   // of a 600-byte buffer prefilled with 0xEE
    };
    auto with_tail = [](Bytes head) {
        head.resize(600, 0xEE);
        return head;
    };
    Bytes status_head = status;
    const std::vector<Case> cases = {
        {"fa 100", dev->ops->bridge_read_fa, 100, with_tail(counting(100, 0x10))},
        {"fa 600", dev->ops->bridge_read_fa, 600, with_tail(counting(512, 0x10))},
        {"status 2", dev->ops->bridge_read_status, 2, with_tail({0x80, 0x00})},
        {"status 600", dev->ops->bridge_read_status, 600, with_tail(status_head)},
        {"f0 8", dev->ops->bridge_read_f0, 8, with_tail(counting(8, 16))},
        {"f0 600", dev->ops->bridge_read_f0, 600, with_tail(counting(16, 16))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf(600, 0xEE);
        ASSERT_EQ(0, c.slot(dev, buf.data(), c.length));
        EXPECT_EQ(c.expected, buf);
    }
    EXPECT_EQ(0, dev->ops->bridge_read_f0(dev, nullptr, 16));
    EXPECT_EQ(0, dev->ops->bridge_query_f7(dev));
}

// ---------------------------------------------------------- chunked write ----

TEST_F(BridgeTest, ChunkedWriteSendsNumberedChunksOfAtMost128Blocks)
{
    ready();
    Bytes data = pattern(0, 300);
    ASSERT_EQ(0, dev->ops->bridge_write_chunked(dev, data.data(), uint32_t(data.size())));
    auto chunk = [](uint8_t counter, uint8_t blocks) {
        Bytes cdb = {0xF1, 0xF2, 0, 0, 0, 0, 0, 0, 0x20, 0, counter, blocks, 0, 0, 0, 0};
        return Sent{cdb, false, blocks * 512u};
    };
    EXPECT_EQ((std::vector<Sent>{chunk(0, 128), chunk(1, 128), chunk(2, 44)}), sent());
    ASSERT_EQ(3u, bridge->chunked().size());
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 65536), bridge->chunked()[0]);
    EXPECT_EQ(Bytes(data.begin() + 65536, data.begin() + 131072), bridge->chunked()[1]);
    EXPECT_EQ(Bytes(data.begin() + 131072, data.end()), bridge->chunked()[2]);
}

TEST_F(BridgeTest, ChunkedWriteRejectsUnalignedLengthAndStopsAtAFailure)
{
    ready();
    Bytes data = pattern(0, 300);
    EXPECT_EQ(-1, dev->ops->bridge_write_chunked(dev, data.data(), 1000));
    EXPECT_TRUE(bridge->received().empty());

    bridge->fail_bridge(0xF1, 0xF2, 1);   // the second chunk fails
    EXPECT_EQ(-1, dev->ops->bridge_write_chunked(dev, data.data(), uint32_t(data.size())));
    EXPECT_EQ(1u, bridge->chunked().size());
    for (const auto &s : sent())
        EXPECT_NE(2, s.cdb[10]);   // the third chunk never went out
}

TEST_F(BridgeTest, ChunkCounterWrapsAt256)
{
    ready();
    const uint32_t blocks = 256 * 128 + 1;   // 257 chunks, the last of one block
    Bytes data(blocks * 512u);
    data.back() = 0x77;
    ASSERT_EQ(0, dev->ops->bridge_write_chunked(dev, data.data(), uint32_t(data.size())));
    const auto got = sent();
    ASSERT_EQ(257u, got.size());
    EXPECT_EQ(255, got[255].cdb[10]);
    EXPECT_EQ(128, got[255].cdb[11]);
    EXPECT_EQ(0, got[256].cdb[10]);
    EXPECT_EQ(1, got[256].cdb[11]);
    EXPECT_EQ(0x77, bridge->chunked().back().back());
}
