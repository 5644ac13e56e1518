#pragma once

#include "registry/RegistryPrimitives.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mailstow::test {

// A registry backend the primitives' contract suite runs on.
struct RegistryBackend {
    std::string name; // a plain word, for the test's name
    // Opens the backend in a test's scratch folder (with its trailing separator);
    // null stands for the platform's own registry.
    std::function<std::unique_ptr<reg::RegistryPrimitives>(const std::string& dir)> open;
    // Wine lists a key's values by name; Windows and the rest in creation order.
    bool valuesSortedByName = false;
    // Wine orders names by their lower-case form, Windows by their upper-case one
    // ("_" after "A" there, before "a" here).
    bool namesOrderedByLowerCase = false;
    // The variables ExpandEnvironment knows are the registry user's own
    // (HKCU\Environment), not this process's.
    bool variablesInRegistry = false;
};

inline void PrintTo(const RegistryBackend& backend, std::ostream* out) {
    *out << backend.name;
}

// Every backend of this platform.
std::vector<RegistryBackend> RegistryBackends();

} // namespace mailstow::test
