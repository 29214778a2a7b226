#pragma once

#include "host/imaging/DataComponent.h"

#include <optional>
#include <string>

namespace Quorvane
{
	/// What the channels of an image set's pixels are together, where they are more than a vector: the elements of a
	/// symmetric matrix, its upper triangle row by row (xx, xy, xz, yy, yz, zz for 3 × 3), as NIfTI's symmetric
	/// matrices (intent 1005) and NRRD's 3D-symmetric-matrix read, or such a 3 × 3 matrix after a mask, as NRRD's
	/// 3D-masked-symmetric-matrix. The readers of those files set it and their writers keep it; saved with the data.
	class ChannelKindComponent : public DataComponent<ChannelKindComponent>
	{
	public:
		enum class Kind
		{
			SymmetricMatrix,
			MaskedSymmetricMatrix
		};

		ChannelKindComponent() = default;
		explicit ChannelKindComponent(Kind kind)
		    : m_kind(kind)
		{
		}

		std::string id() const override { return "ChannelKindComponent"; }

		Kind kind() const { return m_kind; }
		/// The rows of the symmetric matrix `channels` channels of this kind hold; nothing where they hold none (a
		/// count of no whole triangle, or a masked matrix of other than 7), as after an operation that made other
		/// channels.
		std::optional<int> matrixRows(int channels) const;
		/// "a symmetric matrix" or "a symmetric matrix after a mask", for messages.
		std::string describe() const;

		/// The key "kind": "symmetric matrix" or "masked symmetric matrix".
		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

	private:
		Kind m_kind = Kind::SymmetricMatrix;
	};
} // namespace Quorvane
