#pragma once

#include <string>

// Registry hive files for the tests, made here: hivex opens only a hive that
// exists, and a test owns no sample of one.
namespace mailstow::test {

// A hive that holds its root key and nothing else: the 4096-byte base block
// ("regf", checksummed) and one bin with the root key and its security cell.
std::string EmptyHive();
// Writes EmptyHive() to path, creating its folder; returns path.
std::string WriteEmptyHive(const std::string& path);

} // namespace mailstow::test
