#pragma once

#include <string>

namespace mailstow::test {

// Descriptors of this process on a registry store's files (the file, its -wal and
// -shm); one left on a deleted log fails the test, as that log reaches no one.
int DescriptorsOn(const std::string& path);

} // namespace mailstow::test
