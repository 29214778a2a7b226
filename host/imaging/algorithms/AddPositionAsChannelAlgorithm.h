#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Appends the position of every pixel to the frames of an image set, after the input's channels (merged
	/// as MergeChannelsAlgorithm merges). Per axis the normalised position is (index − n / 2) / (n / 2) for an
	/// axis of n pixels, in [−1, 1): "Pixel Coordinate" appends the three axes times the scale, "Distance To
	/// Center" the length of that vector times the scale (negative for a negative scale) as one channel.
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

		/// One image set with frames.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInput(const SharedImageSet* input) { m_input = input; }

		/// Status IncompatibleInput for a missing or empty input, InvalidParameters for an unknown position kind.
		void compute() override;
		OwningDataList takeOutput() override;

		Parameter<int> p_positionInfo{"positionInfo", PixelCoordinate, this};
		Parameter<double> p_positionScale{"positionScale", 1.0, this};

	private:
		const SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane
