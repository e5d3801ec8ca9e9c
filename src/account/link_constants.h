#pragma once

#include <string_view>

// Texts that this program and the site must agree on byte for byte: the site's connect page
// computes the same digits and wraps the data key the same way, and both sides bind encrypted
// names to their place with the same associated data. Changing any of them breaks every link in
// progress and makes every value encrypted so far unreadable.
namespace lumora {

// Prepended to the link code before hashing it into the four digits shown on both screens.
inline constexpr std::string_view kLinkDigitsPrefix = "LUMORA:";
static_assert(kLinkDigitsPrefix.size() == 7);

// HKDF-SHA-256 salt when the link secret is turned into the key that wraps the data key.
inline constexpr std::string_view kLinkWrapSalt = "lumora-link-1";
static_assert(kLinkWrapSalt.size() == 13);

// First part of the associated data of each kind of encrypted value. The parts of one
// associated-data text are joined with kAssociatedDataSeparator, for example
// "activity|0a1b2c3d-1700000000000|app", "rule|<rule id>", "goal|<goal id>|description",
// "device|<device id>" and, for the wrapped data key, "device|<link code>".
inline constexpr std::string_view kActivityLabel = "activity";
inline constexpr std::string_view kRuleLabel = "rule";
inline constexpr std::string_view kGoalLabel = "goal";
inline constexpr std::string_view kDeviceLabel = "device";
inline constexpr std::string_view kAssociatedDataSeparator = "|";

}  // namespace lumora
