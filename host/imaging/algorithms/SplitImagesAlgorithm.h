#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/PaddingMode.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// Brings images to sizes a network accepts and back: pads every frame to a multiple of "dimensionDivisor"
	/// and, where a frame is larger than "maxSize" along an axis, splits it into overlapping sub-images of at
	/// most that size ("overlap" pixels shared by neighbours). The output is one set holding the sub-images
	/// of every input frame, frame after frame. recombineImages puts the sub-images of one frame (or
	/// predictions of their size) back together on that frame's grid, averaging overlaps plainly or, with
	/// "weighted", with weights falling off linearly across the overlap, and removes the padding unless
	/// "skipUnpadding".
	///
	/// Per axis, with n the frame's size, d the divisor and m the maximum size: the frame is split when m > 0
	/// and n rounded up to a multiple of d exceeds m. Sub-images then measure P = m rounded down to a multiple
	/// of d (at least d) and start every P − overlap pixels; the last one ends flush with the padded frame,
	/// which measures n ("ensureInputImageMultipleOfDivisor": n rounded up to a multiple of d) or, with
	/// "extendImage", whatever makes the steps tile it exactly. An axis that is not split is padded to a multiple
	/// of d and forms one sub-image. Padding is split evenly between both ends (the odd pixel at the end), filled
	/// by "paddingMode". The layout depends only on the frame's size and the settings, so the same algorithm
	/// recombines predictions on sub-images it made earlier.
	class SplitImagesAlgorithm : public Algorithm
	{
	public:
		/// Where the sub-images of one frame lie.
		struct Layout
		{
			Eigen::Vector3i size = Eigen::Vector3i::Ones();       ///< the frame's own size
			Eigen::Vector3i paddedSize = Eigen::Vector3i::Ones(); ///< the padded frame that the sub-images tile
			Eigen::Vector3i padBefore = Eigen::Vector3i::Zero();  ///< padding at the start of each axis
			Eigen::Vector3i patchSize = Eigen::Vector3i::Ones();
			std::vector<Eigen::Vector3i> offsets; ///< sub-image origins in the padded frame; x fastest, z slowest
		};

		explicit SplitImagesAlgorithm(SharedImageSet* input = nullptr);
		~SplitImagesAlgorithm() override;

		/// One image set.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInput(SharedImageSet* input) { m_input = input; }
		SharedImageSet* input() const { return m_input; }

		/// Why the settings describe no layout, or nothing when they do: divisors of at least 1, an overlap of at
		/// least 0 and below every sub-image size it applies to, and a known padding mode.
		std::string configurationError() const;
		/// Whether configurationError() is empty; logs the reason when not.
		bool checkConfigurationParameters() const;
		/// The layout for a frame of that size; nothing (the reason logged) for invalid settings or an empty size.
		std::optional<Layout> layout(const Eigen::Vector3i& size) const;

		void compute() override;
		OwningDataList takeOutput() override;

		/// Puts sub-images (or predictions of their size, any channels and pixel type) of one frame of the given
		/// geometry back together: an image of that frame's grid, or of the padded grid with "skipUnpadding", in
		/// the pixel type, channels, shift and scale of the first part. Null (the reason logged) when the parts do
		/// not match the layout.
		std::unique_ptr<SharedImage> recombineImages(const SharedImageSet& parts, const ImageDescriptorWorld& original) const;

		Parameter<Eigen::Vector3i> p_maxSize{"maxSize", Eigen::Vector3i::Constant(-1), this};
		Parameter<int> p_overlap{"overlap", 0, this};
		Parameter<Eigen::Vector3i> p_dimensionDivisor{"dimensionDivisor", Eigen::Vector3i::Ones(), this};
		/// "Zero", "Mirror" or "Clamp" (any letter case).
		Parameter<std::string> p_paddingMode{"paddingMode", "Mirror", this};
		Parameter<bool> p_extendImage{"extendImage", false, this};
		Parameter<bool> p_weighted{"weighted", false, this};
		/// Accepted for compatibility; the work runs on the CPU.
		Parameter<std::string> p_device{"device", "CPU", this};
		Parameter<bool> p_skipUnpadding{"skipUnpadding", false, this};
		Parameter<bool> p_ensureInputImageMultipleOfDivisor{"ensureInputImageMultipleOfDivisor", false, this};

	private:
		SharedImageSet* m_input = nullptr;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane
