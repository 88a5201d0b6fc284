/*
 * Draws sixteen bytes from std::random_device, fixes the version and variant bits and writes the
 * bytes as hexadecimal pairs.
 */
#include "core/runtime/RandomUUID.h"

#include <array>
#include <random>
#include <string_view>

namespace orvex {

std::string randomUUID() {
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(source() & 0xFFu);
    }
    // The version (4) and the variant (RFC 4122) take their fixed bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0Fu) | 0x40u);
    // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF, so this byte's first
    // digit is 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3Fu) | 0x80u);
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            text += '-';
        }
        text += hexDigits[bytes[index] >> 4];
        text += hexDigits[bytes[index] & 0x0Fu];
    }
    return text;
}

}  // namespace orvex
