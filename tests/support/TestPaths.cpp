// The one test object that carries the folders of its clone (see TestPaths.h);
// the build gives it VELMO_TEST_SOURCE_DIR, VELMO_TEST_BINARY_DIR and
// VELMO_TEST_SHARED_DIR.
#include "TestPaths.h"

namespace testsupport {

const char* SourceDir() { return VELMO_TEST_SOURCE_DIR; }

const char* BinaryDir() { return VELMO_TEST_BINARY_DIR; }

const char* SharedDir() {
#ifdef VELMO_TEST_SHARED_DIR
  return VELMO_TEST_SHARED_DIR;
#else
  return "";
#endif
}

bool HasSharedDir() { return SharedDir()[0] != '\0'; }

}  // namespace testsupport
