#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>

namespace Quorvane::ML
{
	/// Appends the position of every pixel to each frame of an image set as extra channels, through the host's
	/// position-channel algorithm ("Image Operations;Advanced;Add Position As Channel"): the pixel coordinate
	/// normalised to [-1, 1) per axis (three channels), or its length, the normalised distance to the centre
	/// (one channel), times "positionScale". Any "positionInfo" other than 0 means the distance. The
	/// AddPositionChannel operation runs this algorithm with its defaults and the keys it was configured with.
	class AddPositionAsChannelAlgorithm : public Algorithm
	{
	public:
		enum PositionInfo : int
		{
			PixelCoordinate = 0,
			DistanceToCenter = 1
		};

		explicit AddPositionAsChannelAlgorithm(const SharedImageSet* input = nullptr);
		~AddPositionAsChannelAlgorithm() override;

		/// Exactly one entry, an image set.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInput(const SharedImageSet* input) { m_input = input; }
		void setParameters(PositionInfo info, double scale);

		/// Status IncompatibleInput without input; otherwise the status of the channel merge, Success with an
		/// output image set.
		void compute() override;
		/// The output of the last run, handed over once.
		OwningDataList takeOutput() override;

		Parameter<int> p_positionInfo{"positionInfo", PixelCoordinate, this};
		Parameter<double> p_positionScale{"positionScale", 1.0, this};

	private:
		const SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane::ML
