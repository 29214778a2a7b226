#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Dilation, erosion, opening or closing of every channel of every frame with a flat structuring element
	/// (ITK's binary and grey-value morphology). The element reaches `opSize` pixels from its centre along each
	/// axis of the image (in-plane only for a single slice): a diamond for the L1 distance, a box for the
	/// maximum distance. A channel holding 0 and one other value is treated as a binary mask of that value,
	/// any other channel by grey values (maximum and minimum); both give the same result on a mask. Outside
	/// the image counts as background for dilation and as foreground for erosion, so borders do not erode.
	/// Opening is an erosion followed by a dilation, closing the reverse. Results keep the input's pixel type,
	/// geometry and components.
	class MorphologicalOperationsAlgorithm : public Algorithm
	{
	public:
		enum Mode : int
		{
			Dilation = 0,
			Erosion = 1,
			Opening = 2,
			Closing = 3
		};
		enum Distance : int
		{
			L1 = 0,
			Maximum = 1
		};

		explicit MorphologicalOperationsAlgorithm(SharedImageSet* input = nullptr);
		~MorphologicalOperationsAlgorithm() override;

		void setInput(SharedImageSet* input) { m_input = input; }
		/// In place, the frames of the input receive the results and the output is empty.
		void setInPlace(bool inPlace) { m_inPlace = inPlace; }
		void setOpSize(int size) { m_opSize = size; }
		void setDistance(int distance) { m_distance = distance; }
		void setOpMode(int mode) { m_mode = mode; }
		/// Recorded for callers that choose a device; the filters run on the CPU either way.
		void setDevice(ImageMath::DeviceStrategy device) { p_device = device; }

		bool inPlace() const { return m_inPlace; }
		int opSize() const { return m_opSize; }
		int distance() const { return m_distance; }
		int opMode() const { return m_mode; }
		ImageMath::DeviceStrategy device() const { return p_device; }

		/// Status IncompatibleInput without input frames, InvalidParameters for a negative size, an unknown
		/// mode or distance.
		void compute() override;
		/// One image set (none in place or after a failure).
		OwningDataList takeOutput() override;

		Parameter<ImageMath::DeviceStrategy> p_device{"device", ImageMath::CPU, this};

	private:
		SharedImageSet* m_input;
		bool m_inPlace = false;
		int m_opSize = 1;
		int m_distance = L1;
		int m_mode = Dilation;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane
