// merovan-sim keeps what a download brought, and objects in the middle of a record stream when
// told to.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "raw_link.h"
#include "rom_writer.h"
#include "sim_process.h"

namespace merovan::test {
namespace {

constexpr int kQuietMs = 300;
constexpr int kGenerousMs = 3000;

// Sends a ROM file as a host downloads it: begin with the file's value, one record command per
// record (8 header bytes, 0x02, data), end. Returns what came back before the end command.
std::vector<Bytes> sendDownload(RawLink& link, const rom::Bytes& file, std::size_t recordSize) {
    const std::vector<Bytes> payloads = rom::download_payloads(file, recordSize);
    link.send(makeFrame(2, 0x00, payloads.front()));
    std::vector<Bytes> during;
    for (std::size_t i = 1; i + 1 < payloads.size(); ++i) {
        link.send(makeFrame(2, 0x01, payloads[i]));
        for (auto& read : link.readUntil(1, 50)) during.push_back(read);
    }
    link.send(makeFrame(2, 0x03, payloads.back()));
    return during;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class SimStoredDownloads : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    const std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("merovan-sim-downloads-" + std::to_string(::getpid()));
};

TEST_F(SimStoredDownloads, EachDownloadIsKeptAsTheRomFileItCameFrom) {
    SimProcess sim({"--tcp", "0", "--store-downloads", dir_.string()});
    ASSERT_TRUE(sim.running());
    auto link = RawLink::open(LinkKind::tcp, sim.tcpPort(), "");
    rom::RomLayout firmware = rom::plain_rom(0xFFF00000, 5, 40);
    firmware.value = 0xA1B2C3D4;
    const rom::Bytes first = rom::rom_bytes(firmware);
    const rom::Bytes second = rom::rom_bytes(rom::plain_rom(0x150000, 2, 3));

    EXPECT_TRUE(sendDownload(*link, first, 40).empty());
    EXPECT_EQ(joined(link->readUntil(14, kGenerousMs)), makeFrame(2, 0x04, {0x00, 0x00}));
    sendDownload(*link, second, 3);
    EXPECT_EQ(joined(link->readUntil(14, kGenerousMs)), makeFrame(2, 0x04, {0x00, 0x00}));

    EXPECT_EQ(readFile(dir_ / "download-1.rom"), first);
    EXPECT_EQ(readFile(dir_ / "download-2.rom"), second);
}

TEST_F(SimStoredDownloads, ObjectsAfterTheGivenRecordOfEveryDownload) {
    SimProcess sim({"--pty", "--object-after", "3"});
    ASSERT_TRUE(sim.running());
    auto link = RawLink::open(LinkKind::pty, 0, sim.ptyPath());
    const rom::Bytes file = rom::rom_bytes(rom::plain_rom(0x120000, 6, 8));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The objection arrives after the third record, and only then.
        const auto during = sendDownload(*link, file, 8);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0], makeFrame(0, 0x03, {0x02, 0x01}));
        EXPECT_EQ(joined(link->readUntil(14, kGenerousMs)), makeFrame(2, 0x04, {0x00, 0x00}));
        EXPECT_TRUE(link->readUntil(1, kQuietMs).empty());
    }
}

}  // namespace
}  // namespace merovan::test
