#pragma once
// Small helpers shared by the test suites.
#include <string>
#include <vector>
#include <cstdint>

namespace kvxtest {

// Absolute path of a file in the source tree, e.g. "tests/core/data/x.bin".
std::string sourcePath(const std::string& rel);
// Absolute path inside the build tree.
std::string binaryPath(const std::string& rel);
// Whole file as bytes; empty when it cannot be read (the caller asserts).
std::vector<uint8_t> readFile(const std::string& path);
// A fresh empty directory under the build tree's scratch area.
std::string scratchDir(const std::string& name);

// A disk that fills up, for this process: while one lives, a write that
// would make any file larger than bytes fails (EFBIG, the signal ignored),
// as writes fail on a full disk. The old limit comes back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long oldSoft_;
    void (*oldHandler_)(int);
};

} // namespace kvxtest
