#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Dilation, erosion, opening or closing of every channel of every frame with a flat structuring element:
	/// the maximum (dilation) or minimum (erosion) of the stored values under the element. The element reaches
	/// `opSize` pixels from its centre along each axis of the image (in-plane only for a single slice): a diamond
	/// for the L1 distance, a box for the maximum distance. On a mask of 0 and one positive value this is binary
	/// morphology. Outside the image counts as background for dilation and as foreground for erosion, so
	/// borders do not erode. The box runs as one pass along each axis, the diamond as `opSize` passes of the
	/// unit cross, in the pixels' own type.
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
