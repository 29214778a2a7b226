/*
 * Wraps a uint32_t so that enumeration values can be combined, tested and compared as a set.
 */
#pragma once

#include <cstdint>

namespace Quorvane
{
	/// A 32-bit set of the bits of an enumeration.
	template <typename E> class Flags
	{
	public:
		constexpr Flags() = default;
		// Implicit, so a bare enumeration value can stand wherever a Flags is expected.
		constexpr Flags(E e)
		    : m_bits(static_cast<uint32_t>(e))
		{
		}
		constexpr Flags(uint32_t bits)
		    : m_bits(bits)
		{
		}

		constexpr uint32_t value() const { return m_bits; }
		// All bits of a multi-bit value must be present: with bits 2, testing 6 gives false. A
		// value of 0 matches just the empty set, since the mask comparison alone would accept it
		// for any set.
		constexpr bool test(E e) const
		{
			return (m_bits & static_cast<uint32_t>(e)) == static_cast<uint32_t>(e) && (static_cast<uint32_t>(e) != 0 || m_bits == 0);
		}
		constexpr bool any() const { return m_bits != 0; }
		Flags& set(E e, bool on = true)
		{
			m_bits = on ? (m_bits | static_cast<uint32_t>(e)) : (m_bits & ~static_cast<uint32_t>(e));
			return *this;
		}

		constexpr Flags operator|(Flags o) const { return Flags(m_bits | o.m_bits); }
		constexpr Flags operator&(Flags o) const { return Flags(m_bits & o.m_bits); }
		Flags& operator|=(Flags o)
		{
			m_bits |= o.m_bits;
			return *this;
		}
		constexpr bool operator==(Flags o) const { return m_bits == o.m_bits; }
		constexpr bool operator!=(Flags o) const { return m_bits != o.m_bits; }

	private:
		uint32_t m_bits = 0;
	};
} // namespace Quorvane
