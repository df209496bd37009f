/*
 * Rebuilds each download in memory as the commands arrive and writes it out on end. begin opens an
 * image only when a directory was given, record appends to it, and end closes it, so a record or
 * end before any begin, or after end, does nothing.
 */
#include "download_store.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace merovan::sim {
namespace {

constexpr std::size_t kBeginValueSize = 4;
constexpr std::size_t kRecordHeaderSize = 8;
constexpr std::uint8_t kDownloadMark = 0x02;

}  // namespace

void DownloadStore::begin(const Bytes& payload) {
    open_ = !directory_.empty();  // without a directory nothing is kept
    if (!open_) return;
    image_.assign({'B', 'I', 'N', ':'});
    // Only the first four payload bytes go in, and a shorter payload puts in what it has, so an
    // empty one leaves just "BIN:".
    image_.insert(image_.end(), payload.begin(),
                  payload.begin() + static_cast<std::ptrdiff_t>(std::min(kBeginValueSize, payload.size())));
    if (payload.size() != 9 || payload[8] != kDownloadMark)
        spdlog::warn("begin download: unexpected payload of {} bytes", payload.size());
}

// A record command is the record's 8 header bytes, the mark 0x02 and the data.
void DownloadStore::record(const Bytes& payload) {
    if (!open_) return;
    // A payload too short for the header and mark, or with another byte where the mark belongs, is
    // appended unchanged, mark position included.
    if (payload.size() < kRecordHeaderSize + 1 || payload[kRecordHeaderSize] != kDownloadMark) {
        spdlog::warn("record command of {} bytes without its mark", payload.size());
        image_.insert(image_.end(), payload.begin(), payload.end());
        return;
    }
    // Bytes 6 and 7 hold the data length, high byte first: 0x01 0x00 means 256. A mismatch is only
    // logged, and every byte after the mark goes in either way.
    const std::size_t length = static_cast<std::size_t>(payload[6] << 8 | payload[7]);
    if (length != payload.size() - kRecordHeaderSize - 1)
        spdlog::warn("record says {} data bytes and carries {}", length, payload.size() - kRecordHeaderSize - 1);
    image_.insert(image_.end(), payload.begin(), payload.begin() + kRecordHeaderSize);
    image_.insert(image_.end(), payload.begin() + kRecordHeaderSize + 1, payload.end());
}

void DownloadStore::end() {
    if (!open_) return;
    open_ = false;
    const std::filesystem::path dir(directory_);
    // stored_ counts up before use, so the first file is download-1.rom. It counts even when the
    // write below fails, so a failed download uses up its number.
    const auto name = dir / ("download-" + std::to_string(++stored_) + ".rom");
    const auto partial = dir / (".download-" + std::to_string(stored_) + ".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
        if (!out.flush()) {
            spdlog::warn("cannot write {}", partial.string());
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, name, error);
    if (error)
        spdlog::warn("cannot store {}: {}", name.string(), error.message());
    else
        spdlog::info("stored {} ({} bytes)", name.string(), image_.size());
}

}  // namespace merovan::sim
