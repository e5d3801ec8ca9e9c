#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Bytes from the operating system's cryptographically secure generator.
std::vector<uint8_t> secureRandomBytes(std::size_t count);
// The text form of a new random (version 4) UUID, lower case: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string newUuidV4();

}  // namespace lumora
