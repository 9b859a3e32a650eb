#pragma once
// Out-parameters handed to the vendors' reader libraries. A vendor's build for this platform may write
// more than the interface documents: an unsigned long is 8 bytes on x86-64 Linux where the interface
// says 32 bits, a text may run a little past its buffer. So every out-parameter is a zeroed buffer of
// the largest plausible width (twice the documented width, at least 8 bytes) and only the documented
// part is read from it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <std::size_t Documented> class TOutParameter
{
public:
    static constexpr std::size_t Size = std::max<std::size_t>(2 * Documented, 8);

    char *chars() { return reinterpret_cast<char *>(m_bytes); }
    const char *chars() const { return reinterpret_cast<const char *>(m_bytes); }
    unsigned char *bytes() { return m_bytes; }
    // The buffer handed out as an unsigned 32-bit number; documentedNumber() reads it back.
    std::uint32_t *number() { return reinterpret_cast<std::uint32_t *>(m_bytes); }
    // The documented 32 bits: the first four bytes (the low half of a wider number on this platform).
    std::uint32_t documentedNumber() const
    {
        static_assert(Documented == sizeof(std::uint32_t));
        std::uint32_t value = 0;
        std::memcpy(&value, m_bytes, sizeof value);
        return value;
    }
    // Copies the documented part.
    void copyTo(void *target) const { std::memcpy(target, m_bytes, Documented); }

private:
    alignas(8) unsigned char m_bytes[Size] = {};
};
