/*
 * Helpers for locating files in the source and build trees, reading them whole and making empty
 * scratch folders, plus a scoped limit on file size. FileSizeLimit lowers the soft RLIMIT_FSIZE
 * and ignores SIGXFSZ, so too large a write fails with EFBIG instead of ending the process.
 */
#include "support/kvxtest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace kvxtest {

std::string sourcePath(const std::string& rel) { return std::string(KVX_SOURCE_DIR) + "/" + rel; }
std::string binaryPath(const std::string& rel) { return std::string(KVX_BINARY_DIR) + "/" + rel; }

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator reads raw bytes with no formatting, and a stream that failed to open
    // yields none, so the result is empty.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string scratchDir(const std::string& name)
{
    // The pid keeps parallel ctest runs of different cases apart.
    auto dir = std::filesystem::path(KVX_BINARY_DIR) / "scratch" / (name + "-" + std::to_string(getpid()));
    // Clears whatever an earlier run with the same name and pid left, so the folder always starts
    // empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

FileSizeLimit::FileSizeLimit(long bytes)
{
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    oldSoft_ = r.rlim_cur;
    // Ignored so that a write past the limit returns EFBIG instead of the signal terminating the
    // test process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves and the hard limit stays as read; setrlimit refuses a soft limit
    // above the hard one.
    r.rlim_cur = (rlim_t)bytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit r{};
    // Rereads the limits so only the soft one is restored and the current hard limit is kept.
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = oldSoft_;
    setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, oldHandler_);
}

} // namespace kvxtest
