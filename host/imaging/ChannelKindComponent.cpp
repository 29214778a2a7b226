/*
 * Relates a channel count to the size of the symmetric matrix it can hold, and saves and restores
 * the matrix kind as text.
 */
#include "host/imaging/ChannelKindComponent.h"

#include "host/core/Properties.h"

namespace Quorvane
{
	namespace
	{
		const char* const kSymmetric = "symmetric matrix";
		const char* const kMasked = "masked symmetric matrix";
	} // namespace

	std::optional<int> ChannelKindComponent::matrixRows(int channels) const
	{
		// One mask channel plus the 6 elements of a 3 × 3 upper triangle.
		if (m_kind == Kind::MaskedSymmetricMatrix)
			return channels == 7 ? std::optional<int>(3) : std::nullopt;
		// Tries the triangle sizes 1, 3, 6 and so on: 6 channels give 3 rows, while 5 falls
		// between two sizes and gives nothing.
		for (int rows = 1; rows * (rows + 1) / 2 <= channels; ++rows)
			if (rows * (rows + 1) / 2 == channels)
				return rows;
		return std::nullopt;
	}

	std::string ChannelKindComponent::describe() const
	{
		return m_kind == Kind::MaskedSymmetricMatrix ? "a symmetric matrix after a mask" : "a symmetric matrix";
	}

	void ChannelKindComponent::configure(const Properties* p)
	{
		if (!p)
			return;
		std::string kind;
		p->param("kind", kind);
		// Any text other than kMasked selects the plain symmetric matrix, without an error. The
		// signal follows the assignment, so its receivers see the new kind.
		m_kind = kind == kMasked ? Kind::MaskedSymmetricMatrix : Kind::SymmetricMatrix;
		signalConfigured.emitSignal();
	}

	void ChannelKindComponent::configuration(Properties* p) const
	{
		if (p)
			p->setParam("kind", std::string(m_kind == Kind::MaskedSymmetricMatrix ? kMasked : kSymmetric));
	}
} // namespace Quorvane
