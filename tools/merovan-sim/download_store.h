// What the simulated device received in each download, rebuilt as the ROM file it came from:
// "BIN:", the begin command's 4-byte value, then every record's 8 header bytes and data. Tests
// compare the stored file byte for byte with the file they downloaded.
#pragma once

#include <cstdint>
#include <string>

#include "sim_options.h"

namespace merovan::sim {

class DownloadStore {
public:
    // `directory` empty: nothing is kept.
    explicit DownloadStore(std::string directory) : directory_(std::move(directory)) {}

    void begin(const Bytes& payload);
    void record(const Bytes& payload);
    // Writes the image as download-N.rom (N counting from 1) in the directory, by rename so that
    // a reader never sees half a file.
    void end();

private:
    std::string directory_;
    Bytes image_;
    bool open_ = false;
    unsigned stored_ = 0;
};

}  // namespace merovan::sim
