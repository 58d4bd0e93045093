// The folders test programs, probes, benchmarks and fuzz targets read from:
// the source tree, the build tree and the shared vectors folder beside the
// checkout. Only TestPaths.cpp is compiled with them, so every other test
// object is the same in any clone and a fresh clone in another folder finds
// it in the compiler cache.
//
// The Windows build names them as wine sees the Linux folders ("Z:/...").
#pragma once

namespace testsupport {

const char* SourceDir();
const char* BinaryDir();
// Empty when the build was configured without a shared folder.
const char* SharedDir();
bool HasSharedDir();

}  // namespace testsupport

// The folders as strings to build paths from: std::string(VELMO_SOURCE_DIR) + "/tests/...".
#define VELMO_SOURCE_DIR (testsupport::SourceDir())
#define VELMO_BINARY_DIR (testsupport::BinaryDir())
#define VELMO_SHARED_DIR (testsupport::SharedDir())
