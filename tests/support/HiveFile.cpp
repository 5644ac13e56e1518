#include "support/HiveFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace mailstow::test {

namespace {

void Put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

} // namespace

std::string EmptyHive() {
    constexpr std::size_t kBase = 0x1000, kBin = 0x1000;
    // Cell offsets count from the first bin.
    constexpr std::uint32_t kRoot = 0x20, kRootSize = 88, kSecurity = kRoot + kRootSize,
                            kSecuritySize = 48;
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::string b(kBase + kBin, '\0');

    b.replace(0, 4, "regf");
    Put32(b, 0x04, 1); // sequence numbers, equal: the hive was written completely
    Put32(b, 0x08, 1);
    Put32(b, 0x14, 1); // version 1.3
    Put32(b, 0x18, 3);
    Put32(b, 0x1C, 0); // a primary file
    Put32(b, 0x20, 1); // in memory as on disk
    Put32(b, 0x24, kRoot);
    Put32(b, 0x28, kBin);
    Put32(b, 0x2C, 1);
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 0x1FC; at += 4)
        sum ^= Get32(b, at);
    Put32(b, 0x1FC, sum);

    const std::size_t bin = kBase;
    b.replace(bin, 4, "hbin");
    Put32(b, bin + 0x04, 0);
    Put32(b, bin + 0x08, kBin);

    // The root key: used cells have a negative size.
    const std::size_t nk = bin + kRoot;
    Put32(b, nk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(kRootSize)));
    b.replace(nk + 4, 2, "nk");
    Put16(b, nk + 6, 0x2C); // the hive's root, not to be deleted, ASCII name
    Put32(b, nk + 0x14, 0); // parent
    Put32(b, nk + 0x18, 0); // subkeys
    Put32(b, nk + 0x1C, 0);
    Put32(b, nk + 0x20, kNone);
    Put32(b, nk + 0x24, kNone);
    Put32(b, nk + 0x28, 0); // values
    Put32(b, nk + 0x2C, kNone);
    Put32(b, nk + 0x30, kSecurity);
    Put32(b, nk + 0x34, kNone); // class name
    const std::string name = "ROOT";
    Put16(b, nk + 0x4C, static_cast<std::uint16_t>(name.size()));
    b.replace(nk + 0x50, name.size(), name);

    // Its security descriptor, shared by every key hivex adds: self-relative, no
    // owner, group or lists.
    const std::size_t sk = bin + kSecurity;
    Put32(b, sk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(kSecuritySize)));
    b.replace(sk + 4, 2, "sk");
    Put32(b, sk + 0x08, kSecurity); // the list of descriptors: this one alone
    Put32(b, sk + 0x0C, kSecurity);
    Put32(b, sk + 0x10, 1); // used by the root
    Put32(b, sk + 0x14, 20);
    b[sk + 0x18] = 1;            // revision
    Put16(b, sk + 0x1A, 0x8004); // self-relative, with a (null) list of access rights

    // The rest of the bin is one free cell.
    const std::uint32_t used = kSecurity + kSecuritySize;
    Put32(b, bin + used, static_cast<std::uint32_t>(kBin - used));
    return b;
}

std::string WriteEmptyHive(const std::string& path) {
    const std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = EmptyHive();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace mailstow::test
